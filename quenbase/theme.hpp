// The one palette and set of fonts of every window of the tool family.
// Constants only: colours are "#RRGGBB" texts, fonts plain records. No Qt here.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace quenbase::theme {

inline constexpr std::string_view GROUND = "#041A34";
inline constexpr std::string_view SURFACE = "#082C55";
inline constexpr std::string_view CARD = "#0B3768";
inline constexpr std::string_view CARD_2 = "#02121F";
inline constexpr std::string_view LINE = "#134A86";
inline constexpr std::string_view INK = "#EAF3FD";
inline constexpr std::string_view INK_2 = "#A9C6E8";
inline constexpr std::string_view INK_3 = "#7093BC";
inline constexpr std::string_view BLUE = "#1A6FD4";
inline constexpr std::string_view CYAN = "#3B93E8";
inline constexpr std::string_view AMBER = "#FFB020";
inline constexpr std::string_view NAVY = "#06254A";
inline constexpr std::string_view GOOD = "#34D399";
inline constexpr std::string_view WARN = "#FFB020";  // same shade as AMBER, different meaning
inline constexpr std::string_view BAD = "#FF6B6B";
inline constexpr std::string_view HIGH = "#FF9C6B";

using ColourEntry = std::pair<std::string_view, std::string_view>;

// Colour of each severity or status word, by the exact lower-case word.
inline constexpr std::array<ColourEntry, 11> SEVERITY{{
    {"critical", BAD},
    {"high", HIGH},
    {"medium", AMBER},
    {"low", INK_3},
    {"info", INK_3},
    {"good", GOOD},
    {"expired", BAD},
    {"warning", AMBER},
    {"notice", CYAN},
    {"ok", GOOD},
    {"unknown", INK_3},
}};

// Colour of a letter grade, by the upper-case letter.
inline constexpr std::array<ColourEntry, 6> GRADE_COLOUR{{
    {"A", GOOD},
    {"B", GOOD},
    {"C", AMBER},
    {"D", HIGH},
    {"E", BAD},
    {"F", BAD},
}};

// Exact lookup in one of the tables above; nullopt when the word has no entry.
template <std::size_t N>
constexpr std::optional<std::string_view> lookup(const std::array<ColourEntry, N>& table,
                                                 std::string_view key) {
  for (const auto& [word, colour] : table)
    if (word == key) return colour;
  return std::nullopt;
}

struct Font {
  std::string_view family;
  int size;                           // points
  std::string_view weight = "normal";  // "normal" or "bold"

  constexpr bool bold() const { return weight == "bold"; }
};

inline constexpr Font FONT{"Segoe UI", 9};
inline constexpr Font FONT_B{"Segoe UI", 9, "bold"};
inline constexpr Font FONT_H{"Segoe UI", 15, "bold"};
inline constexpr Font FONT_SUB{"Segoe UI", 8};
inline constexpr Font MONO{"Consolas", 8};
inline constexpr Font MONO_B{"Consolas", 8, "bold"};
inline constexpr Font MONO_S{"Consolas", 7};

// The maker's web site, opened by the window's site link; its host is the link's text
// and ends the default note of a PDF footer.
inline constexpr std::string_view SITE = "https://quendry.com";
inline constexpr std::string_view SITE_HOST = "quendry.com";

}  // namespace quenbase::theme
