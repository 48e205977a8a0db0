// The roles under which the kit's widgets read to assistive technologies.
#pragma once

#include <QAccessible>
#include <QWidget>

namespace quenbase::ui::detail {

// Qt gives a plain widget the role of a filler; the kit's lists and their rows say
// what they are through this property, which the kit's accessibility factory reads.
inline constexpr const char* ROLE_PROPERTY = "quendry_accessible_role";

// Gives `widget` `role`, before anything asks for its interface (Qt keeps the first).
void give_role(QWidget* widget, QAccessible::Role role);

}  // namespace quenbase::ui::detail
