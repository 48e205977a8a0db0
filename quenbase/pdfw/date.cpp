// The date that footers and reports print.
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "quenbase/pdfw/format.hpp"

namespace quenbase::pdfw {

namespace {

// The calendar date, in UTC, of the timestamp in SOURCE_DATE_EPOCH; nullopt when
// the variable is unset, empty, not a plain non-negative count of seconds, or out
// of range, in which case the local date serves instead.
std::optional<std::tm> reproducible_date() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (value == nullptr || *value == '\0') return std::nullopt;
  const std::string_view text(value);
  if (text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  const auto when = static_cast<std::time_t>(seconds);
  if (static_cast<long long>(when) != seconds) return std::nullopt;
  std::tm tm{};
  if (gmtime_r(&when, &tm) == nullptr) return std::nullopt;
  return tm;
}

void put_padded(std::string& out, long long v, std::size_t width) {
  std::string digits;
  _put_int(digits, v);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string today() {
  std::optional<std::tm> date = reproducible_date();
  if (!date) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    date = tm;
  }
  std::string out;
  put_padded(out, date->tm_year + 1900LL, 4);
  out += '-';
  put_padded(out, date->tm_mon + 1, 2);
  out += '-';
  put_padded(out, date->tm_mday, 2);
  return out;
}

}  // namespace quenbase::pdfw
