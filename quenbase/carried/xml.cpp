#include "quenbase/carried/xml_p.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace quenbase::carried {

namespace {

constexpr XML_Char NAMESPACE_SEPARATOR = '|';

}  // namespace

std::string_view local_name(std::string_view name) {
  const std::size_t bar = name.rfind(NAMESPACE_SEPARATOR);
  return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

std::string_view namespace_of(std::string_view name) {
  const std::size_t bar = name.rfind(NAMESPACE_SEPARATOR);
  return bar == std::string_view::npos ? std::string_view{} : name.substr(0, bar);
}

std::string_view attribute(const XML_Char** attributes, std::string_view local, std::string_view ns_suffix) {
  for (const XML_Char** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2) {
    const std::string_view name = a[0];
    if (local_name(name) != local) continue;
    const std::string_view ns = namespace_of(name);
    if (!ns_suffix.empty() && (ns.size() < ns_suffix.size() || ns.substr(ns.size() - ns_suffix.size()) != ns_suffix))
      continue;
    return a[1];
  }
  return {};
}

XmlStream::XmlStream(XmlHandler& handler) : parser_(XML_ParserCreateNS("UTF-8", NAMESPACE_SEPARATOR)), handler_(handler) {
  if (parser_ == nullptr) throw std::bad_alloc();
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(
      parser_,
      [](void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<XmlStream*>(self)->handler_.start(name, attributes);
      },
      [](void* self, const XML_Char* name) { static_cast<XmlStream*>(self)->handler_.end(name); });
  XML_SetCharacterDataHandler(parser_, [](void* self, const XML_Char* text, int length) {
    static_cast<XmlStream*>(self)->handler_.text({text, static_cast<std::size_t>(length)});
  });
  XML_SetStartDoctypeDeclHandler(parser_,
                                 [](void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
                                   auto* stream = static_cast<XmlStream*>(self);
                                   stream->refused_ = true;
                                   XML_StopParser(stream->parser_, XML_FALSE);
                                 });
}

XmlStream::~XmlStream() { XML_ParserFree(parser_); }

bool XmlStream::feed(std::string_view chunk, bool last) {
  if (refused_) return false;
  // Chunks are at most a read buffer long, far below INT_MAX.
  const int length = static_cast<int>(std::min<std::size_t>(chunk.size(), INT_MAX));
  if (XML_Parse(parser_, chunk.data(), length, last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) refused_ = true;
  return !refused_;
}

}  // namespace quenbase::carried
