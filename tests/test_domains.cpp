#include "quenbase/phishing/domains_p.hpp"

#include "quenbase/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ph = quenbase::phishing;
using std::nullopt;
using std::optional;
using std::string;

namespace {

struct DomainCase {
  optional<string> input;
  optional<string> expected;
};

}  // namespace

TEST(DomainOf, FirstUsableAtWins) {
  const DomainCase cases[] = {
      {"John <John@Mail.Bank.Example.>", "mail.bank.example"},
      {"a@ b@bank.example", "bank.example"},
      {"no address here", nullopt},
      {"x@...", ""},
      {"x@b\u0430nk.example", "b"},  // a Cyrillic letter ends the run
      {"\"service@bank.example\" <a@evil.example>", "bank.example"},
      {"trailing@", nullopt},
      {"@\"quoted\" @ @x_y-z.Example:25", "x_y-z.example"},
      {"@\u00e9t\u00e9.example", nullopt},  // "@" followed by a letter outside ASCII
      {"", nullopt},
      {nullopt, nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ph::_domain_of(c.input), c.expected) << c.input.value_or("<absent>");
}

TEST(DomainOf, MillionUnusableAtSignsThenOneUsable) {
  string s(1'000'000, '@');
  s += "@Bank.Example";
  EXPECT_EQ(ph::_domain_of(s), "bank.example");
  EXPECT_EQ(ph::_domain_of(string(1'000'000, '@')), nullopt);
}

TEST(Registrable, LastTwoLabels) {
  const DomainCase cases[] = {
      {"a.b.c.example", "c.example"},
      {"bank.example", "bank.example"},
      {"localhost", "localhost"},
      {"", nullopt},
      {nullopt, nullopt},
      {"a..b", ".b"},   // empty labels count
      {"a.b.", "b."},
      {"..", "."},
      {".b", ".b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ph::_registrable(c.input), c.expected) << c.input.value_or("<absent>");
  EXPECT_EQ(ph::_registrable("mail.one.co.example"), ph::_registrable("web.two.co.example"));
}

TEST(Deconfuse, TableThenNfkc) {
  EXPECT_EQ(ph::_deconfuse("p\u0430yp\u0430l"), "paypal");
  EXPECT_EQ(ph::_deconfuse("\u0399\u041E"), "IO");  // the capital keys map in their own case
  EXPECT_EQ(ph::_deconfuse("\uFF50\uFF41\uFF59"), "pay");  // fullwidth letters outside the table, via NFKC
  EXPECT_EQ(ph::_deconfuse("\uFF10\uFF11\uFF4D"), "01m");
  EXPECT_EQ(ph::_deconfuse("caf\u00e9"), "caf\u00e9");
  EXPECT_EQ(ph::_deconfuse(""), "");
}

TEST(Deleet, ReplacesOnlyTableKeys) {
  EXPECT_EQ(ph::_deleet("0134 57@$!|"), "olea stasil");
  EXPECT_EQ(ph::_deleet("2689"), "2689");
  EXPECT_EQ(ph::_deleet("\u00e90"), "\u00e9o");
  EXPECT_EQ(ph::_deleet(""), "");
}

TEST(LooksLikeBrand, Cases) {
  const DomainCase cases[] = {
      {"secure-paypal-login.example", "paypal"},
      {"pay-pal.example", "paypal"},
      {"pay_pal.example", "paypal"},
      {"groups.example", "ups"},
      {"firstbank.example", "irs"},
      {"purchase-order.example", "chase"},
      {"pineapple.example", "apple"},
      {"otherwise.example", "wise"},
      {"paypa1.example", "paypal"},
      {"g00gle.example", "google"},
      {"micr0soft-ups.example", "ups"},  // the first form wins over the order of the list
      {"outlook-office365.example", "office365"},
      {"p\u0430ypal-secure.example", "paypal"},
      {"\uFF50\uFF41\uFF59\uFF50\uFF41\uFF4C.example", "paypal"},
      {"\u0399cloud.example", nullopt},  // lower-cased to a small iota, which stays
      {"\u041Eutlook.example", "outlook"},  // lower-cased to a small o, which the table maps
      {"mail.paypal-login.example", nullopt},
      {"PAYPAL-LOGIN.example", "paypal"},
      {"xn--pypal-4ve.example", nullopt},
      {"paypal.com", nullopt},
      {"www.paypal.com", nullopt},
      {"paypal.net", "paypal"},
      {"paypal.com.evil.example", "paypal"},
      {"mypaypal.com", "paypal"},  // not the brand's own domain, nor a sub-domain of it
      {"PayPal.COM", nullopt},
      {"paypal", "paypal"},
      {"example.paypal", nullopt},
      {"", nullopt},
      {nullopt, nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ph::_looks_like_brand(c.input), c.expected) << c.input.value_or("<absent>");
}

// The brand search skips brands whose letters a form lacks; on random labels it
// must find what a search for every brand in both forms finds.
TEST(LooksLikeBrand, AgreesWithASearchForEveryBrand) {
  auto plain = [](const string& domain) -> optional<string> {
    const string low = quenbase::text::lower(domain);
    const string deconfused = ph::_deconfuse(low.substr(0, low.find('.')));
    auto strip = [](string s) {
      std::erase_if(s, [](char c) { return c == '-' || c == '_'; });
      return s;
    };
    for (const string& form : {strip(deconfused), strip(ph::_deleet(deconfused))})
      for (std::string_view brand : ph::BRANDS) {
        const string own = string(brand) + ".com";
        const bool exempt = low == own || (low.ends_with("." + own));
        if (form.find(brand) != string::npos && !exempt) return string(brand);
      }
    return nullopt;
  };
  std::vector<string> pieces = {"-", "_", ".", ".com", "0", "1", "3", "4", "5", "7", "@", "$", "!", "|",
                                "\u0430", "\u043E", "\u0399", "\uFF50", "x", "e", "s", "in", "PAY"};
  for (std::string_view brand : ph::BRANDS) {
    pieces.emplace_back(brand);
    pieces.emplace_back(brand.substr(0, brand.size() / 2));
    pieces.emplace_back(brand.substr(brand.size() / 2));
  }
  std::mt19937 random(20261221);
  std::size_t found = 0;
  for (int n = 0; n < 20000; ++n) {
    string domain;
    for (int k = 1 + static_cast<int>(random() % 5); k > 0; --k) domain += pieces[random() % pieces.size()];
    const optional<string> expected = plain(domain);
    ASSERT_EQ(ph::_looks_like_brand(domain), expected) << domain;
    found += expected.has_value();
  }
  EXPECT_GT(found, 2000u);  // the draw must find brands often enough to mean something
}

TEST(LooksLikeBrand, EveryBrandIsExemptOnItsOwnDotCom) {
  for (std::string_view brand : ph::BRANDS) {
    const string b(brand);
    EXPECT_EQ(ph::_looks_like_brand(b + ".com"), nullopt) << b;
    EXPECT_EQ(ph::_looks_like_brand("login." + b + ".com"), nullopt) << b;
    EXPECT_EQ(ph::_looks_like_brand(b + ".org"), b) << b;
    EXPECT_EQ(ph::_looks_like_brand(b + ".com.example"), b) << b;
  }
}

TEST(LooksLikeBrand, EarlierBrandInTheSameFormWins) {
  // Both "microsoft" and "teams" stand in the first form; the list order decides.
  EXPECT_EQ(ph::_looks_like_brand("teams-microsoft.example"), "microsoft");
  // "apple" is exempt on its own domain, yet another brand in the label still counts.
  EXPECT_EQ(ph::_looks_like_brand("apple-zoom.apple.com"), "zoom");
}

TEST(HasConfusables, CollectsKeysAndHighCodePoints) {
  using V = std::vector<char32_t>;
  EXPECT_EQ(ph::_has_confusables("\u0430b\u0430c\u0430"), (V{U'\u0430', U'\u0430', U'\u0430'}));
  EXPECT_EQ(ph::_has_confusables("caf\u00e9"), V{});
  EXPECT_EQ(ph::_has_confusables("a\u2014b"), V{U'\u2014'});
  EXPECT_EQ(ph::_has_confusables("it\u2019s"), V{U'\u2019'});
  EXPECT_EQ(ph::_has_confusables("\u0399cloud"), V{U'\u0399'});
  EXPECT_EQ(ph::_has_confusables("\u0420ay"), V{});  // CYRILLIC CAPITAL LETTER ER: no key, below the threshold
  EXPECT_EQ(ph::_has_confusables("\u2000\u2001"), V{U'\u2001'});  // the threshold is strict
  EXPECT_EQ(ph::_has_confusables("\U0001F600"), V{U'\U0001F600'});
  EXPECT_EQ(ph::_has_confusables(""), V{});
  EXPECT_EQ(ph::_has_confusables(nullopt), V{});
}

// The look-alike passes step over ASCII without decoding it, which is only right
// while no key of the table is ASCII.
TEST(Tables, NoLookAlikeIsAscii) {
  for (const auto& [key, replacement] : ph::CONFUSABLES) EXPECT_GE(key, char32_t{0x80}) << static_cast<int>(replacement);
}

TEST(Tables, SizesOrderAndRiskyTlds) {
  EXPECT_EQ(ph::BRANDS.front(), "microsoft");
  EXPECT_EQ(ph::BRANDS.back(), "bankofamerica");
  EXPECT_EQ(ph::CONFUSABLES[12], (std::pair<char32_t, char32_t>{U'\u0399', U'I'}));
  for (const char* tld : {"cf", "gq", "ml", "tk", "fit", "kim", "men", "mov", "top", "xyz", "zip",
                          "date", "link", "loan", "work", "click", "review", "country"})
    EXPECT_TRUE(ph::is_risky_tld(tld)) << tld;
  for (const char* tld : {"com", "XYZ", "", "example", "co"}) EXPECT_FALSE(ph::is_risky_tld(tld)) << tld;
}
