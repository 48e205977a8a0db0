// The date that footers and reports print: the local calendar date, read when it
// is asked for. Nothing in the environment overrides it.
#include <ctime>

#include "quenbase/pdfw/format_p.hpp"

namespace quenbase::pdfw {

namespace {

void put_padded(std::string& out, long long v, std::size_t width) {
  std::string digits;
  _put_int(digits, v);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm date{};
  localtime_r(&now, &date);
  std::string out;
  put_padded(out, date.tm_year + 1900LL, 4);
  out += '-';
  put_padded(out, date.tm_mon + 1, 2);
  out += '-';
  put_padded(out, date.tm_mday, 2);
  return out;
}

}  // namespace quenbase::pdfw
