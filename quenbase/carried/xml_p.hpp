// A bounded, streaming XML reader over expat for the parts of an Office package:
// namespaces are resolved (so a prefix never decides), and a document type
// declaration, which no part of a package has and which is where entity tricks
// live, stops the reading as damage.
#pragma once

#include <expat.h>

#include <string_view>

namespace quenbase::carried {

// What a part's reader does with what expat meets. Names come as
// "namespace|local" (or the local name alone, for names without a namespace).
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const XML_Char** attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view text) = 0;
};

// The local part of an expanded name, and its namespace ("" when none).
std::string_view local_name(std::string_view name);
std::string_view namespace_of(std::string_view name);
// The value of the attribute whose local name is `local` (and, when `ns_suffix`
// is given, whose namespace ends with it); empty when there is none.
std::string_view attribute(const XML_Char** attributes, std::string_view local, std::string_view ns_suffix = {});

// Feeds one part to a handler, chunk by chunk.
class XmlStream {
 public:
  explicit XmlStream(XmlHandler& handler);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // False once the part is not well-formed (or declares a document type).
  bool feed(std::string_view chunk, bool last);

 private:
  XML_Parser parser_;
  XmlHandler& handler_;
  bool refused_ = false;
};

}  // namespace quenbase::carried
