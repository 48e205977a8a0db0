// The kit's root unit: its version, the per-user data folder of a product, and
// small JSON documents kept in that folder and saved so that a power cut in the
// middle of a write never leaves half a document behind.
#pragma once

#include "quenbase/version.hpp"  // VERSION, made from the project's version

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quenbase {

// The per-user data folder of `product`: <root>/Quendry/<product>, where <root> is
// $APPDATA when it is set and not empty, else the user's home folder. Creates the
// folder and every missing folder above it; throws std::filesystem::filesystem_error
// when that fails.
std::string store(std::string_view product);

// The JSON document in the UTF-8 file at `path`, with the bare words NaN, Infinity
// and -Infinity read as numbers. Never throws: on any failure (no such file, no
// permission, bytes that are not UTF-8, text that is not JSON, a leading byte-order
// mark) returns `fallback`, or an empty object when there is none.
nlohmann::ordered_json load_json(const std::string& path,
                                 std::optional<nlohmann::ordered_json> fallback = std::nullopt);

// The text that save_json writes for `data`: two-space indentation, one member or
// element per line, "{}" and "[]" for empty containers, everything outside ASCII as
// lower-case \u escapes, members in document order, NaN/Infinity/-Infinity as bare
// words and no final line break. Throws when `data` holds a value with no JSON form
// (a binary value, a string or key that is not valid UTF-8).
std::string _dump_json(const nlohmann::ordered_json& data);

// Writes `data` to `path` and returns `path`. The document goes to `path` + ".tmp",
// is flushed to disk and then renamed over `path`, so a reader sees the whole old
// document or the whole new one; the folder is then flushed, where it can be, so
// that the new entry survives a power cut. Every failure is thrown to the caller
// (std::filesystem::filesystem_error for the files, the errors of _dump_json for the
// data), and the document at `path` is then left as it was. Once the rename has
// succeeded the save has succeeded: nothing after it is reported.
std::string save_json(const std::string& path, const nlohmann::ordered_json& data);

}  // namespace quenbase
