// Attachments that run code, archives that smuggle such files past filters, and
// office documents that can carry macros. Only the file name is judged.
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/phishing/content_tables_p.hpp"
#include "quenbase/text.hpp"

#include <algorithm>

namespace quenbase::phishing {

// Entries must be lower case, since they are compared byte for byte with a lowered file name.
const std::array<std::string_view, 17> EXECUTABLE_EXTENSIONS = {
    "exe", "scr", "js", "jse", "vbs", "vbe", "bat", "cmd", "com",
    "pif", "hta", "msi", "jar", "ps1", "lnk", "iso", "img",
};
const std::array<std::string_view, 4> ARCHIVE_EXTENSIONS = {"zip", "rar", "7z", "gz"};
const std::array<std::string_view, 5> MACRO_EXTENSIONS = {"docm", "xlsm", "pptm", "dotm", "xlam"};

// Each row holds a span over one of the arrays above, not a copy, so a new extension goes into
// that array and its declared size grows in the header too.
const std::array<AttachmentClass, 3> ATTACHMENT_CLASSES = {{
    {"critical", "Executable attachment: ",
     "This file type runs code. Legitimate business mail almost never carries one.",
     EXECUTABLE_EXTENSIONS},
    {"medium", "Archive attachment: ",
     "Archives are used to get past filters that would block the file inside.",
     ARCHIVE_EXTENSIONS},
    {"high", "Macro-enabled document: ",
     "The 'm' in the extension means it can carry macros, which are code.", MACRO_EXTENSIONS},
}};

namespace {

// The strict size test leaves room for the dot and keeps the index from wrapping below zero. For
// "invoice.pdf.exe" (15 bytes) and "exe" the byte at 11 must be a dot; a file named just "exe"
// does not match.
bool has_extension(std::string_view lowered, std::string_view extension) {
  return lowered.size() > extension.size() && lowered.ends_with(extension) &&
         lowered[lowered.size() - extension.size() - 1] == '.';
}

// The result points into the static table, so it outlives the lowered name passed in; null means
// no class matched.
const AttachmentClass* risky_class(std::string_view lowered) {
  for (const AttachmentClass& cls : ATTACHMENT_CLASSES)
    for (std::string_view ext : cls.extensions)
      if (has_extension(lowered, ext)) return &cls;
  return nullptr;
}

}  // namespace

// Lowering serves the match only: title and evidence keep the name as the message spells it. Parts
// without a name are skipped.
void _check_attachments(const mime::ParsedMessage& msg, std::vector<Finding>& findings) {
  for (const mime::ParsedMessage* part : msg.all_parts()) {
    const std::optional<std::string> name = part->file_name();
    if (!name || name->empty()) continue;
    if (const AttachmentClass* cls = risky_class(text::lower(*name)))
      findings.push_back(F(std::string(cls->sev), std::string(cls->title_prefix) + *name,
                           std::string(cls->detail), *name));
  }
}

}  // namespace quenbase::phishing
