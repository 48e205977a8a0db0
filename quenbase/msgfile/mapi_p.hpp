// The MAPI properties of an Outlook message, as stored in its Compound File Binary
// container: the message's own properties, its recipient table, its attachments
// and, for an attached message, that message's properties in turn.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenbase::msgfile {

// Property identifiers used here (the upper 16 bits of a property tag).
namespace prop {
inline constexpr std::uint16_t MESSAGE_CLASS = 0x001A;
inline constexpr std::uint16_t SUBJECT = 0x0037;
inline constexpr std::uint16_t START_DATE = 0x0060;
inline constexpr std::uint16_t END_DATE = 0x0061;
inline constexpr std::uint16_t CLIENT_SUBMIT_TIME = 0x0039;
inline constexpr std::uint16_t TRANSPORT_HEADERS = 0x007D;
inline constexpr std::uint16_t RECIPIENT_TYPE = 0x0C15;
inline constexpr std::uint16_t SENDER_NAME = 0x0C1A;
inline constexpr std::uint16_t SENDER_ADDRESS = 0x0C1F;
inline constexpr std::uint16_t DELIVERY_TIME = 0x0E06;
inline constexpr std::uint16_t BODY = 0x1000;
inline constexpr std::uint16_t RTF_COMPRESSED = 0x1009;
inline constexpr std::uint16_t HTML = 0x1013;
inline constexpr std::uint16_t MESSAGE_ID = 0x1035;
inline constexpr std::uint16_t DISPLAY_NAME = 0x3001;
inline constexpr std::uint16_t EMAIL_ADDRESS = 0x3003;
inline constexpr std::uint16_t ATTACH_DATA = 0x3701;
inline constexpr std::uint16_t ATTACH_FILENAME = 0x3704;
inline constexpr std::uint16_t ATTACH_METHOD = 0x3705;
inline constexpr std::uint16_t ATTACH_LONG_FILENAME = 0x3707;
inline constexpr std::uint16_t ATTACH_MIME_TAG = 0x370E;
inline constexpr std::uint16_t ATTACH_CONTENT_ID = 0x3712;
inline constexpr std::uint16_t SMTP_ADDRESS = 0x39FE;
inline constexpr std::uint16_t INTERNET_CODEPAGE = 0x3FDE;
inline constexpr std::uint16_t MESSAGE_LOCALE_ID = 0x3FF1;
inline constexpr std::uint16_t MESSAGE_CODEPAGE = 0x3FFD;
inline constexpr std::uint16_t LOCALE_ID = 0x66A1;
inline constexpr std::uint16_t SENDER_SMTP_ADDRESS = 0x5D01;
}  // namespace prop

// Property types (the lower 16 bits of a tag).
namespace ptype {
inline constexpr std::uint16_t LONG = 0x0003;
inline constexpr std::uint16_t SYSTIME = 0x0040;
inline constexpr std::uint16_t STRING8 = 0x001E;
inline constexpr std::uint16_t UNICODE = 0x001F;
inline constexpr std::uint16_t BINARY = 0x0102;
inline constexpr std::uint16_t OBJECT = 0x000D;
}  // namespace ptype

// One property object: the fixed-size values of its property stream and the
// variable-size values of its own streams, by identifier.
struct Properties {
  struct Value {
    std::uint16_t type = 0;
    std::string bytes;  // variable-size values: the stream; fixed-size: 8 bytes
  };
  std::map<std::uint16_t, Value> values;

  const Value* find(std::uint16_t id) const;
  // A 32-bit integer property.
  std::optional<std::int32_t> integer(std::uint16_t id) const;
  // A time property, in 100-nanosecond steps since 1601-01-01 UTC.
  std::optional<std::uint64_t> time(std::uint16_t id) const;
  // A string property in UTF-8: Unicode strings from UTF-16, 8-bit strings from
  // `codepage`. Absent when missing or empty.
  std::optional<std::string> text(std::uint16_t id, int codepage) const;
  // A binary property's bytes.
  std::optional<std::string_view> binary(std::uint16_t id) const;
};

struct MapiMessage;

struct MapiAttachment {
  Properties props;
  std::unique_ptr<MapiMessage> message;  // an attached message (attach method 5)
};

// Where an appointment's place and times stand among the message's properties:
// named properties, whose identifiers each file assigns in its named-property map.
struct AppointmentIds {
  std::optional<std::uint16_t> location, start, end;
};

struct MapiMessage {
  Properties props;
  AppointmentIds appointment;  // the file's, the same for its attached messages
  std::vector<Properties> recipients;
  std::vector<MapiAttachment> attachments;

  // The code page of its 8-bit string properties, the first of:
  // 1. PR_MESSAGE_CODEPAGE, the code page the strings were written in;
  // 2. the \ansicpg of its RTF body, which the same program wrote in its own code page;
  // 3. its locale (PR_MESSAGE_LOCALE_ID, else PR_LOCALE_ID) as that locale's Windows
  //    code page (1041: 932);
  // 4. PR_INTERNET_CPID, the encoding it was sent in; a 7-bit transport encoding
  //    as the code page that text of its language is stored in (50220: 932);
  // 5. 1252.
  // Whichever step gives it, a transport encoding is read as its stored code page:
  // 8-bit strings are never in a 7-bit encoding.
  int codepage() const;
  // The code page of its HTML body's bytes: the Internet code page (what the HTML
  // was sent in), else the message code page, else 1252. A 7-bit transport
  // encoding is taken only for bytes that are all 7-bit.
  int html_codepage(std::string_view html) const;
};

// Reads the container in `bytes`, checked whole first (msgfile/cfb_p.hpp).
// Attached messages are read `max_depth` deep; a deeper one is left out (its
// attachment stays, without content). Throws OpenError for a container that
// cannot be read, a stream larger than the file, a structure that goes round in
// a circle, or a damaged name in the directory of the message's own objects.
MapiMessage read_mapi(std::string_view bytes, int max_depth = 3);

}  // namespace quenbase::msgfile
