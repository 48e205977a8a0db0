#include "_entry_phishing_scan/protocol.hpp"

#include <cstring>

namespace phishing_scan::protocol {

namespace {

enum Tag : unsigned char { INPUT = 1, HELLO = 2, OUTCOME = 3, DONE = 4, STARTING = 5 };

void put_u64(std::string& out, std::uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  out.append(b, 8);
}

void put_str(std::string& out, std::string_view s) {
  put_u64(out, s.size());
  out += s;
}

// Reads what put_u64 and put_str wrote, refusing to read past the end.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  std::uint64_t u64() {
    need(8);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(s_[at_ + i])} << (8 * i);
    at_ += 8;
    return v;
  }
  unsigned char byte() {
    need(1);
    return static_cast<unsigned char>(s_[at_++]);
  }
  std::string str() {
    const std::uint64_t n = u64();
    need(n);
    std::string v(s_.substr(at_, n));
    at_ += n;
    return v;
  }
  void end() const {
    if (at_ != s_.size()) throw ProtocolError("bytes left over after a frame");
  }

 private:
  void need(std::uint64_t n) const {
    if (n > s_.size() - at_) throw ProtocolError("a frame cut short");
  }
  std::string_view s_;
  std::size_t at_ = 0;
};

// The length goes in front once the body is whole.
std::string framed(std::string body) {
  std::string out;
  out.reserve(8 + body.size());
  put_u64(out, body.size());
  out += body;
  return out;
}

}  // namespace

std::string encode_input_head(const Input& input, std::size_t bytes) {
  std::string head;
  head += static_cast<char>(INPUT);
  put_u64(head, input.seq);
  head += static_cast<char>((input.mailbox ? 1 : 0) | (input.alone ? 2 : 0));
  put_u64(head, input.from);
  put_str(head, input.name);
  std::string out;
  put_u64(out, 8 + head.size() + bytes);
  put_u64(out, head.size());
  out += head;
  return out;
}

Input decode_input_head(std::string_view head) {
  Cursor c(head);
  if (c.byte() != INPUT) throw ProtocolError("not an input");
  Input in;
  in.seq = c.u64();
  const unsigned char flags = c.byte();
  in.mailbox = flags & 1;
  in.alone = flags & 2;
  in.from = c.u64();
  in.name = c.str();
  c.end();
  return in;
}

std::string encode(const Reply& reply) {
  std::string b;
  if (const auto* h = std::get_if<Hello>(&reply)) {
    b += static_cast<char>(HELLO);
    b += static_cast<char>(h->sealed.seccomp ? 1 : 0);
    put_u64(b, static_cast<std::uint64_t>(h->sealed.landlock_abi));
    put_str(b, h->sealed.reason);
    put_str(b, h->notes);
  } else if (const auto* o = std::get_if<Outcome>(&reply)) {
    b.reserve(64 + o->out.size() + o->err.size() + o->pdf.size());
    b += static_cast<char>(OUTCOME);
    put_u64(b, o->seq);
    put_u64(b, o->index);
    b += static_cast<char>((o->separated ? 1 : 0) | (o->unreadable ? 2 : 0) | (o->rejected ? 4 : 0) |
                           (o->internal ? 8 : 0) | (o->out_of_memory ? 16 : 0));
    put_str(b, o->out);
    put_str(b, o->err);
    put_str(b, o->pdf);
  } else if (const auto* d = std::get_if<Done>(&reply)) {
    b += static_cast<char>(DONE);
    put_u64(b, d->seq);
    put_u64(b, d->outcomes);
  } else {
    const auto& s = std::get<Starting>(reply);
    b += static_cast<char>(STARTING);
    put_u64(b, s.seq);
    put_u64(b, s.index);
    put_u64(b, s.bytes);
  }
  return framed(std::move(b));
}

Reply decode_reply(std::string_view body) {
  Cursor c(body);
  Reply r;
  switch (c.byte()) {
    case HELLO: {
      Hello h;
      h.sealed.seccomp = c.byte() == 1;
      h.sealed.landlock_abi = static_cast<int>(c.u64() & 0xffff);
      h.sealed.reason = c.str();
      h.notes = c.str();
      r = std::move(h);
      break;
    }
    case OUTCOME: {
      Outcome o;
      o.seq = c.u64();
      o.index = c.u64();
      const unsigned char f = c.byte();
      o.separated = f & 1, o.unreadable = f & 2, o.rejected = f & 4, o.internal = f & 8, o.out_of_memory = f & 16;
      o.out = c.str();
      o.err = c.str();
      o.pdf = c.str();
      r = std::move(o);
      break;
    }
    case DONE: {
      Done d;
      d.seq = c.u64();
      d.outcomes = c.u64();
      r = d;
      break;
    }
    case STARTING: {
      Starting s;
      s.seq = c.u64();
      s.index = c.u64();
      s.bytes = c.u64();
      r = s;
      break;
    }
    default: throw ProtocolError("an unknown reply");
  }
  c.end();
  return r;
}

}  // namespace phishing_scan::protocol
