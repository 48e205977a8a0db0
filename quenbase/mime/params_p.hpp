// Structured MIME header values: "type/subtype" and parameters (RFC 2045),
// with RFC 2231 continuations and charset'language'value encoding.
// Internal to quenbase::mime.
#pragma once

#include "codec_p.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenbase::mime::detail {

struct Param {
  std::string name;   // lower-case, as written otherwise ("filename*0*")
  std::string value;  // quotes and backslash escapes removed
};

// The value of a Content-Type or Content-Disposition header (unfolded).
struct FieldValue {
  std::string main;  // what stands before the first ";", trimmed
  std::vector<Param> params;
};
// With `only` (lower-case), the parameters kept are those that param_value(…,
// only, …) reads: `only` itself and its RFC 2231 forms ("only*", "only*0*"). A
// header of a million parameters then costs no memory for the ones nobody asks for.
FieldValue parse_field(std::string_view unfolded, std::string_view only = {});
// The same for several names at once, read in one pass: what is kept of each name
// is what parse_field(unfolded, name) keeps (with none, all is kept).
FieldValue parse_field(std::string_view unfolded, std::span<const std::string_view> only);

// "type/subtype" in lower case, or nullopt when `main` holds no valid pair of tokens.
std::optional<std::string> media_type(std::string_view main);

// The size of the values that param_value(params, name, …) reads: the bytes of
// every form of `name`.
std::size_t param_bytes(const std::vector<Param>& params, std::string_view name);

// The parameter `name` (lower-case) with RFC 2231 sections joined and decoded;
// the extended form wins over a plain one. Encoded words are not touched here.
std::optional<std::string> param_value(const std::vector<Param>& params, std::string_view name,
                                       Charsets& charsets);

}  // namespace quenbase::mime::detail
