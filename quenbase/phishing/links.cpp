// Link checks. The anchor pass compares the address that an HTML link shows with the
// one it leads to; the address pass looks once at each distinct host of the first
// web addresses and tests it for the marks of a disguised destination.
#include "quenbase/phishing/anchor_scan_p.hpp"
#include "quenbase/phishing/carried_checks_p.hpp"
#include "quenbase/phishing/checks_p.hpp"
#include "quenbase/phishing/content_tables_p.hpp"
#include "quenbase/phishing/domains_p.hpp"
#include "quenbase/text.hpp"

#include <algorithm>

namespace quenbase::phishing {

// Widely used public shorteners, each a bare service host.
const std::array<std::string_view, 12> SHORTENERS = {
    "bit.ly", "tinyurl.com", "t.co",    "goo.gl",      "ow.ly",   "is.gd",
    "buff.ly", "rebrand.ly", "cutt.ly", "shorturl.at", "tiny.cc", "rb.gy",
};

namespace {

// Web addresses beyond this many are not looked at, however long the message.
constexpr std::size_t MAX_ADDRESSES = 60;
// Evidence that is a web address is cut to this many characters.
constexpr std::size_t SHOWN_ADDRESS = 120;

const text::Pattern& bare_address_pattern() {
  static const text::Pattern re(BARE_ADDRESS_RE);
  return re;
}

// The text after the first "//" up to the next "/" (to the end when none follows);
// all of `s` when it holds no "//".
std::string_view after_slashes(std::string_view s) {
  const std::size_t slashes = s.find("//");
  if (slashes != std::string_view::npos) s.remove_prefix(slashes + 2);
  return s.substr(0, s.find('/'));
}

// The host that the browser would reach: the first run of domain characters after an
// "@" in the authority, or failing that the authority itself.
std::string target_host(std::string_view target) {
  const std::string_view authority = after_slashes(target);
  std::string at_form = "@";
  at_form += authority;
  std::optional<std::string> host = _domain_of(at_form);
  if (host && !host->empty()) return *std::move(host);
  return text::lower(authority);
}

// One link whose visible text is `shown` and whose destination is `target`.
void check_anchor(std::string_view target, std::string_view shown, std::vector<Finding>& out) {
  const std::string stripped = replace_tags(shown, "");
  const std::string_view label = text::trim(stripped);
  if (!label.starts_with("http")) return;
  const std::string claimed = text::lower(after_slashes(label));
  const std::string target_name = target_host(target);
  if (claimed.empty() || target_name.empty()) return;
  if (_registrable(claimed) != _registrable(target_name))
    out.push_back(F("critical", "A link points somewhere other than it says",
                    "The text reads as one address and the link goes to another.",
                    claimed + "  ->  " + target_name));
}

void check_anchors(std::string_view html, std::vector<Finding>& out) {
  for (const Anchor& anchor : find_anchors(html)) check_anchor(anchor.target, anchor.label, out);
}

// Whether `url` begins with a web-address scheme, as the anchor shape requires of a target.
bool is_web_address(std::string_view url) {
  auto starts = [url](std::string_view scheme) {
    return url.size() > scheme.size() && text::iequals_ascii(url.substr(0, scheme.size()), scheme);
  };
  return starts("http://") || starts("https://");
}

// The host of a web address as the checks compare it: lower-cased, without port,
// path or surrounding dots. A user name before an "@" is deliberately kept.
std::string address_host(std::string_view address) {
  std::string_view host = after_slashes(address);
  host = host.substr(0, host.find(':'));
  std::string lowered = text::lower(host);
  const std::size_t first = lowered.find_first_not_of('.');
  if (first == std::string::npos) return {};
  const std::size_t last = lowered.find_last_not_of('.');
  return lowered.substr(first, last - first + 1);
}

// Whether `host` is four runs of digits joined by dots. "\d" takes any decimal
// digit, so only a host that begins with an ASCII character other than a digit
// can be turned away without the pattern; most hosts are.
bool is_bare_address(std::string_view host) {
  if (!host.empty() && static_cast<unsigned char>(host[0]) < 0x80 && !(host[0] >= '0' && host[0] <= '9'))
    return false;
  return bare_address_pattern().full_match(host);
}

void check_host(std::string_view address, const std::string& host, std::vector<Finding>& out) {
  auto shown = [address] { return text::cut(address, SHOWN_ADDRESS); };
  if (std::find(SHORTENERS.begin(), SHORTENERS.end(), host) != SHORTENERS.end())
    out.push_back(F("medium", "Shortened link hides its destination",
                    "You cannot see where this goes without following it.", shown()));
  if (std::optional<std::string> brand = _looks_like_brand(host))
    out.push_back(F("high", "Link domain imitates " + *brand,
                    "The link's domain contains the brand name but is not the brand.", host));
  if (!_has_confusables(host).empty())
    out.push_back(F("critical", "Link uses look-alike characters",
                    "The domain reads as a familiar name but is composed of characters from "
                    "another alphabet.",
                    host));
  if (is_risky_tld(last_label(host)))
    out.push_back(F("medium", "Link on a high-abuse top-level domain", host, host));
  if (is_bare_address(host))
    out.push_back(F("high", "Link goes to a bare IP address",
                    "Real services use names. An IP address avoids leaving a domain to be "
                    "reported and taken down.",
                    shown()));
  // The raw authority, neither cut at ":" nor lower-cased: an "@" anywhere in it
  // means the browser ignores what stands before it.
  if (after_slashes(address).find('@') != std::string_view::npos)
    out.push_back(F("critical", "Link contains an @, hiding the real host",
                    "Everything before the @ is ignored by the browser; the real destination "
                    "is what follows it.",
                    shown()));
}

// The addresses of the body, then those of the HTML, as if the two were one text
// joined by a space: no address runs across white space, so no match of the
// joined text spans both, and the copy is not needed.
void check_addresses(std::string_view body, std::string_view html, std::vector<Finding>& out) {
  // At most MAX_ADDRESSES hosts, so a list serves: a lookup compares the host with
  // fewer than that many others, each comparison reading at most the host's length
  // (hosts of other lengths differ at once). That bounds the cost at a constant
  // times the length of the addresses, whatever a message holds, and spares the
  // hashing and the nodes of a set.
  std::vector<std::string> seen;
  std::size_t left = MAX_ADDRESSES;
  for (const std::string_view scanned : {body, html}) {
    const std::vector<std::string_view> addresses = find_web_addresses(scanned, left);
    left -= addresses.size();
    for (const std::string_view address : addresses) {
      std::string host = address_host(address);
      if (host.empty() || std::find(seen.begin(), seen.end(), host) != seen.end()) continue;
      check_host(address, host, out);
      seen.push_back(std::move(host));
    }
  }
}

}  // namespace

std::vector<Finding> _check_links(std::string_view body, std::string_view html) {
  std::vector<Finding> findings;
  check_anchors(html, findings);
  check_addresses(body, html, findings);
  return findings;
}

std::vector<Finding> _check_carried_links(std::string_view body, std::string_view html,
                                          std::span<const carried::Link> links) {
  std::vector<Finding> findings;
  for (const carried::Link& link : links)
    if (!link.shown.empty() && is_web_address(link.url)) check_anchor(link.url, link.shown, findings);
  check_anchors(html, findings);
  check_addresses(body, html, findings);
  return findings;
}

}  // namespace quenbase::phishing
