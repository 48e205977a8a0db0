#include "_entry_phishing/worker_protocol.hpp"

#include "_entry_phishing/fold.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <climits>
#include <cerrno>
#include <cstring>
#include <type_traits>

namespace entry_phishing::worker {

namespace {

using quenbase::phishing::AnalysisResult;
using quenbase::phishing::Finding;

// Kind bytes. Requests and replies are numbered apart so that a frame sent the wrong
// way is refused, not misread.
enum : std::uint8_t {
  OPEN = 1,
  ANALYSE = 2,
  PROBE = 3,
  EXEC_PROBE = 4,
  ARM = 5,
  HELLO = 65,
  OPENED = 66,
  OPEN_FAILED = 67,
  ANALYSED = 68,
  REJECTED = 69,
  FAILED = 70,
  OUT_OF_MEMORY = 71,
  PROBED = 72,
  PROGRESS = 73,
};

class Writer {
 public:
  explicit Writer(std::uint8_t kind) : out_(8, '\0') { out_.push_back(static_cast<char>(kind)); }
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void str(std::string_view s) {
    u64(s.size());
    out_.append(s);
  }
  void opt(const std::optional<std::string>& s) {
    u64(s ? s->size() + 1 : 0);
    if (s) out_.append(*s);
  }
  // The frame with `tail` as its last string field, written after the head.
  Frame done(std::string_view tail = {}, bool has_tail = false) {
    if (has_tail) u64(tail.size());
    const std::uint64_t length = out_.size() - 8 + tail.size();
    for (int i = 0; i < 8; ++i) out_[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return Frame{std::move(out_), tail};
  }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string& body) : body_(body) {}
  std::uint8_t u8() {
    need(1);
    return static_cast<std::uint8_t>(body_[at_++]);
  }
  std::uint64_t u64() {
    need(8);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(body_[at_ + i])} << (8 * i);
    at_ += 8;
    return v;
  }
  // The length of a list of strings: each takes eight bytes at least, so a longer
  // list than the bytes left can hold is refused before any of it is made.
  std::uint64_t count() {
    const std::uint64_t n = u64();
    if (n > left() / 8) throw ProtocolError("a list too long");
    return n;
  }
  std::string str() {
    const std::uint64_t n = u64();
    need(n);
    std::string s = body_.substr(at_, n);
    at_ += n;
    return s;
  }
  std::optional<std::string> opt() {
    const std::uint64_t n = u64();
    if (n == 0) return std::nullopt;
    need(n - 1);
    std::string s = body_.substr(at_, n - 1);
    at_ += n - 1;
    return s;
  }
  // Fields seen where they lie, without making them: checked to be there.
  std::string_view view_str() {
    const std::uint64_t n = u64();
    need(n);
    at_ += n;
    return std::string_view(body_).substr(at_ - n, n);
  }
  std::optional<std::string_view> view_opt() {
    const std::uint64_t n = u64();
    if (n == 0) return std::nullopt;
    need(n - 1);
    at_ += n - 1;
    return std::string_view(body_).substr(at_ - (n - 1), n - 1);
  }
  std::size_t at() const { return at_; }
  void rewind(std::size_t to) { at_ = to; }
  std::size_t left() const { return body_.size() - at_; }
  bool boolean() {
    const std::uint8_t b = u8();
    if (b > 1) throw ProtocolError("a malformed flag");
    return b == 1;
  }
  // The last field, a string that must end the body: the body's own memory, moved.
  std::string tail() {
    const std::uint64_t n = u64();
    if (n != body_.size() - at_) throw ProtocolError("a frame whose last field does not end it");
    body_.erase(0, at_);
    at_ = 0;
    return std::move(body_);
  }
  void end() const {
    if (at_ != body_.size()) throw ProtocolError("a frame with bytes left over");
  }

 private:
  void need(std::uint64_t n) const {
    // Compared with what remains, not as at_ + n, which a huge n from the stream could wrap to a
    // small number.
    if (n > body_.size() - at_) throw ProtocolError("a frame cut short");
  }
  std::string& body_;
  std::size_t at_ = 0;
};

void put_result(Writer& w, const AnalysisResult& r) {
  w.str(r.verdict);
  w.str(r.advice);
  w.str(r.from);
  w.str(r.subject);
  w.opt(r.from_domain);
  w.u8(r.headers_present ? 1 : 0);
  w.u64(r.findings.size());
  for (const Finding& f : r.findings) {
    w.str(f.sev);
    w.str(f.title);
    w.str(f.detail);
    w.opt(f.evidence);
    w.opt(f.where);
  }
  w.u64(r.counts.size());
  for (const auto& [sev, n] : r.counts) {
    w.str(sev);
    w.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(n)));
  }
}

// The findings that follow: first read where they lie, which shows that the bytes
// hold as many as the count says, each as the engine makes them (of one of the six
// severities, with words, and evidence and place not empty when there), and only
// then made, in memory reserved once.
std::vector<Finding> get_findings(Reader& r) {
  const std::uint64_t count = r.u64();
  const std::size_t start = r.at();
  for (std::uint64_t n = count; n > 0; --n) {
    if (quenbase::phishing::severity_order(r.view_str()) > 5) throw ProtocolError("a finding of no known severity");
    if (r.view_str().empty() || r.view_str().empty()) throw ProtocolError("a finding without its words");
    const auto evidence = r.view_opt(), where = r.view_opt();
    if ((evidence && evidence->empty()) || (where && where->empty()))
      throw ProtocolError("a finding with an empty field");
  }
  r.rewind(start);
  std::vector<Finding> out;
  out.reserve(count);
  for (std::uint64_t n = count; n > 0; --n) {
    Finding f;
    f.sev = r.str();
    f.title = r.str();
    f.detail = r.str();
    f.evidence = r.opt();
    f.where = r.opt();
    out.push_back(std::move(f));
  }
  return out;
}

// What every result of the engine is, checked so that a worker cannot hand the
// window a verdict its findings do not make or a count they do not add up to.
void check_result(const AnalysisResult& r) {
  if (!quenbase::phishing::_in_result_order(r.findings)) throw ProtocolError("findings out of severity order");
  const auto [verdict, advice] = quenbase::phishing::_verdict(r.findings);
  if (r.verdict != verdict || r.advice != advice) throw ProtocolError("a verdict its findings do not make");
  constexpr std::size_t SEVERITIES = std::size(quenbase::phishing::SEVERITIES);
  if (r.counts.size() != SEVERITIES) throw ProtocolError("counts of other than the six severities");
  std::size_t i = 0;
  for (const auto& [sev, n] : r.counts) {
    const std::string_view word = quenbase::phishing::SEVERITIES[i++];
    if (sev != word) throw ProtocolError("counts out of severity order");
    if (n != std::count_if(r.findings.begin(), r.findings.end(), [&](const Finding& f) { return f.sev == word; }))
      throw ProtocolError("a count that is not the number of findings");
  }
}

AnalysisResult get_result(Reader& r) {
  AnalysisResult out;
  out.verdict = r.str();
  out.advice = r.str();
  out.from = r.str();
  out.subject = r.str();
  out.from_domain = r.opt();
  out.headers_present = r.boolean();
  out.findings = get_findings(r);
  // Six, checked below; more are refused before any is made.
  const std::uint64_t counts = r.u64();
  if (counts > std::size(quenbase::phishing::SEVERITIES)) throw ProtocolError("counts of other than the six severities");
  for (std::uint64_t n = counts; n > 0; --n) {
    std::string sev = r.str();
    const auto count = static_cast<std::int64_t>(r.u64());
    if (count < INT_MIN || count > INT_MAX) throw ProtocolError("a count out of range");
    out.counts.emplace_back(std::move(sev), static_cast<int>(count));
  }
  check_result(out);
  return out;
}

quenbase::msgfile::Format get_format(Reader& r) {
  using quenbase::msgfile::Format;
  switch (r.u8()) {
    case 0: return Format::text;
    case 1: return Format::outlook;
    case 2: return Format::mbox;
    default: throw ProtocolError("an unknown format");
  }
}

std::uint8_t format_byte(quenbase::msgfile::Format f) {
  using quenbase::msgfile::Format;
  return f == Format::text ? 0 : f == Format::outlook ? 1 : 2;
}

// Inherits the call operator of every lambda given, so that std::visit selects by argument type. A
// variant alternative that no lambda accepts does not compile.
template <class... T>
struct Overload : T... {
  using T::operator()...;
};
template <class... T>
Overload(T...) -> Overload<T...>;  // spelled out for compilers without aggregate deduction

}  // namespace

Frame encode(const Request& request) {
  return std::visit(
      Overload{
          [](const OpenRequest& q) {
            Writer w(OPEN);
            w.u64(q.message);
            return w.done(q.bytes, true);
          },
          [](const AnalyseRequest& q) { return Writer(ANALYSE).done(q.text, true); },
          [](const ProbeRequest& q) {
            Writer w(PROBE);
            w.u64(q.port);
            return w.done(q.folder, true);
          },
          [](const ExecProbeRequest&) { return Writer(EXEC_PROBE).done(); },
          [](const ArmRequest& q) {
            Writer w(ARM);
            w.u8(static_cast<std::uint8_t>(q.fault));
            return w.done(q.said, true);
          },
      },
      request);
}

Frame encode(const Reply& reply) {
  return std::visit(Overload{
                        [](const Hello& h) {
                          Writer w(HELLO);
                          w.u8(h.seal.seccomp ? 1 : 0);
                          w.u64(static_cast<std::uint64_t>(std::max(h.seal.landlock_abi, 0)));
                          return w.done(h.seal.reason, true);
                        },
                        [](const OpenReply& o) {
                          Writer w(OPENED);
                          w.u8(format_byte(o.format));
                          w.u64(o.messages);
                          w.opt(o.shown);
                          return w.done(o.text, true);
                        },
                        [](const OpenFailed& f) { return Writer(OPEN_FAILED).done(f.reason, true); },
                        [](const AnalyseReply& a) {
                          Writer w(ANALYSED);
                          put_result(w, a.result);
                          return w.done();
                        },
                        [](const Rejected& r) { return Writer(REJECTED).done(r.message, true); },
                        [](const Failed& f) { return Writer(FAILED).done(f.what, true); },
                        [](const OutOfMemory&) { return Writer(OUT_OF_MEMORY).done(); },
                        [](const ProbeReply& p) {
                          Writer w(PROBED);
                          w.u64(p.lines.size());
                          for (const std::string& line : p.lines) w.str(line);
                          return w.done();
                        },
                        [](const Progress& p) {
                          Writer w(PROGRESS);
                          w.u64(p.quiet_ms);
                          return w.done();
                        },
                    },
                    reply);
}

Request decode_request(std::string&& body) {
  Reader r(body);
  switch (r.u8()) {
    case OPEN: {
      const std::uint64_t message = r.u64();
      return OpenRequest{.bytes = r.tail(), .message = message};
    }
    case ANALYSE: return AnalyseRequest{r.tail()};
    case PROBE: {
      const std::uint64_t port = r.u64();
      if (port > 0xFFFF) throw ProtocolError("a port out of range");
      return ProbeRequest{.folder = r.tail(), .port = static_cast<std::uint16_t>(port)};
    }
    case EXEC_PROBE: r.end(); return ExecProbeRequest{};
    case ARM: {
      const std::uint8_t fault = r.u8();
      if (fault < 1 || fault > 7) throw ProtocolError("an unknown fault");
      return ArmRequest(static_cast<Fault>(fault), r.tail());
    }
    default: throw ProtocolError("an unknown request");
  }
}

Asked asked_by(const Request& request) {
  return std::visit(Overload{
                        [](const OpenRequest& q) {
                          return Asked{.what = Asked::What::open, .bytes = q.bytes.size(), .message = q.message};
                        },
                        [](const AnalyseRequest& q) {
                          return Asked{.what = Asked::What::analyse, .bytes = q.text.size(), .message = 0};
                        },
                        [](const auto&) { return Asked{.what = Asked::What::probe, .bytes = 0, .message = 0}; },
                    },
                    request);
}

std::optional<std::uint64_t> reply_limit(const Asked& asked, std::uint8_t kind) {
  using What = Asked::What;
  // A product that cannot overflow: a request is no larger than MAX_FRAME.
  const auto grown = [&](std::uint64_t growth) {
    return std::min(MAX_FRAME, growth * std::min(asked.bytes, MAX_FRAME) + REPLY_BASE);
  };
  switch (kind) {
    case HELLO: return asked.what == What::greeting ? std::optional(SMALL_REPLY) : std::nullopt;
    case PROGRESS:  // while any request is in flight: the worker speaks as it reads a large one
      return asked.what == What::greeting || asked.what == What::idle ? std::nullopt : std::optional(SMALL_REPLY);
    case OPENED: return asked.what == What::open ? std::optional(grown(OPEN_GROWTH)) : std::nullopt;
    case OPEN_FAILED: return asked.what == What::open ? std::optional(SMALL_REPLY) : std::nullopt;
    case ANALYSED: return asked.what == What::analyse ? std::optional(grown(ANALYSE_GROWTH)) : std::nullopt;
    case REJECTED: return asked.what == What::analyse ? std::optional(SMALL_REPLY) : std::nullopt;
    case FAILED:
    case OUT_OF_MEMORY:
      return asked.what == What::open || asked.what == What::analyse ? std::optional(SMALL_REPLY) : std::nullopt;
    case PROBED: return asked.what == What::probe ? std::optional(SMALL_REPLY) : std::nullopt;
    default: return std::nullopt;
  }
}

namespace {

// The box's text is cut at SHOWN_BYTES, after which a line says what was left out.
constexpr std::uint64_t SHOWN_MARKS = 4096;

// The checks of an opened file's reply that depend on what was opened: a count of
// messages that the bytes can hold (each message past the first begins at a
// separator line of five bytes at least), one that holds the message asked for,
// a format that agrees with it, and a folded text no larger than the box shows.
void check_opened(const OpenReply& o, const Asked& asked) {
  using quenbase::msgfile::Format;
  if (o.messages < 1 || o.messages - 1 > asked.bytes / 5) throw ProtocolError("more messages than the bytes hold");
  if (asked.message >= o.messages) throw ProtocolError("a message that is not there");
  if ((o.format == Format::mbox) != (o.messages > 1)) throw ProtocolError("a count of messages its format cannot have");
  if (o.shown && (o.shown->size() > SHOWN_BYTES + SHOWN_MARKS || o.text.size() <= SHOWN_BYTES))
    throw ProtocolError("a text for the box that it would not show");
}

}  // namespace

Reply decode_reply(std::string&& body, const Asked& asked) {
  if (body.empty()) throw ProtocolError("an empty frame");
  const auto limit = reply_limit(asked, static_cast<std::uint8_t>(body[0]));
  if (!limit) throw ProtocolError("a reply that does not answer what was asked");
  if (body.size() > *limit) throw ProtocolError("a reply larger than its request can make");
  Reader r(body);
  switch (r.u8()) {
    case HELLO: {
      Hello h;
      h.seal.seccomp = r.boolean();
      const std::uint64_t abi = r.u64();
      if (abi > 1000) throw ProtocolError("a Landlock ABI out of range");
      h.seal.landlock_abi = static_cast<int>(abi);
      h.seal.reason = r.tail();
      return h;
    }
    case OPENED: {
      OpenReply o;
      o.format = get_format(r);
      o.messages = r.u64();
      o.shown = r.opt();
      o.text = r.tail();
      check_opened(o, asked);
      return o;
    }
    case OPEN_FAILED: return OpenFailed{r.tail()};
    case ANALYSED: {
      AnalyseReply a{get_result(r)};
      r.end();
      return a;
    }
    case REJECTED: return Rejected{r.tail()};
    case FAILED: return Failed{r.tail()};
    case OUT_OF_MEMORY: r.end(); return OutOfMemory{};
    case PROBED: {
      ProbeReply p;
      for (std::uint64_t n = r.count(); n > 0; --n) p.lines.push_back(r.str());
      r.end();
      return p;
    }
    case PROGRESS: {
      Progress p{r.u64()};
      r.end();
      return p;
    }
    default: throw ProtocolError("an unknown reply");
  }
}

bool write_frame(int fd, const Frame& frame) {
  // The iovec type has only a non-const pointer, but writev just reads from these buffers.
  iovec parts[2] = {{const_cast<char*>(frame.head.data()), frame.head.size()},
                    {const_cast<char*>(frame.tail.data()), frame.tail.size()}};
  int first = 0;
  while (first < 2) {
    const ssize_t wrote = ::writev(fd, parts + first, 2 - first);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may stop anywhere. With a head of 17 bytes and a tail of 5, a write of 19 uses up
    // the head, leaves 2, and moves the tail's start on by 2 with 3 bytes to go. An empty tail
    // counts as finished as soon as the head is, so no empty write follows.
    auto left = static_cast<std::size_t>(wrote);
    while (first < 2 && left >= parts[first].iov_len) left -= parts[first++].iov_len;
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return true;
}

namespace {

// Reads exactly `size` bytes into `out`; returns how many came before the end.
std::size_t read_fully(int fd, char* out, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    const ssize_t got = ::read(fd, out + have, size - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ProtocolError(std::string("reading failed: ") + std::strerror(errno));
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return have;
}

}  // namespace

std::optional<std::string> read_frame(int fd, const std::function<void()>& arrived) {
  unsigned char prefix[8];
  const std::size_t got = read_fully(fd, reinterpret_cast<char*>(prefix), sizeof prefix);
  if (got == 0) return std::nullopt;
  if (got < sizeof prefix) throw ProtocolError("a stream that ends inside a frame");
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= std::uint64_t{prefix[i]} << (8 * i);
  if (length > MAX_FRAME) throw ProtocolError("a frame larger than allowed");
  // Grown in steps as the bytes come, so that a false length costs nothing.
  constexpr std::size_t STEP = std::size_t{16} << 20;
  std::string body;
  std::size_t have = 0;
  while (have < length) {
    const std::size_t want = std::min<std::uint64_t>(length, have + STEP);
    body.resize(want);
    const std::size_t n = read_fully(fd, body.data() + have, want - have);
    have += n;
    if (have < want) throw ProtocolError("a stream that ends inside a frame");
    if (arrived && have < length) arrived();
  }
  return body;
}

}  // namespace entry_phishing::worker
