// analyse() from several threads at once: the compiled patterns, the converter
// caches and the hash key are shared or built on first use, and every thread must
// see exactly what a single thread sees. Run under ThreadSanitizer by `make tsan`.
#include "quenbase/phishing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ph = quenbase::phishing;

namespace {

// Invented messages in the shapes real mail takes: encoded words in the sender,
// authentication results, multipart bodies in several transfer encodings and
// character sets (a shifting one and an unknown one among them), HTML links,
// attachments and pressure wording.
std::vector<std::string> messages() {
  const std::vector<std::string> senders = {
      "=?utf-8?q?Acc=C3=B6unt_Team?= <security@examp1e-bank.top>",
      "\"PayPal Support\" <service@paypa1-secure.example>",
      "=?iso-2022-jp?b?GyRCJUYlOSVIGyhC?= <info@shop.example>",
      "support@bank.example <alerts@elsewhere.example>",
  };
  const std::vector<std::string> bodies = {
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
      "Your account will be suspended within 24 hours. Verify your password at=\n http://192.0.2.7/login\n",
      "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: base64\n\n"
      "VXJnZW50OiB1bnVzdWFsIGFjdGl2aXR5IGTpdGVjdOllLiBodHRwczovL2JpdC5seS94eXo=\n",
      "Content-Type: text/html; charset=windows-1252\nContent-Transfer-Encoding: quoted-printable\n\n"
      "<p>=93Payment pending=94 <a href=3D\"http://evil.example/pay\">https://bank.example/pay</a></p>\n",
      "Content-Type: text/plain; charset=iso-2022-jp\n\n\x1B$B$3$s\x1B(B gift cards, do not tell anyone\n",
      "Content-Type: text/plain; charset=x-no-such-set\n\nimmediately http://user@host.example/\n",
  };
  std::vector<std::string> out;
  for (std::size_t s = 0; s < senders.size(); ++s)
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      std::string m = "Return-Path: <bounce@mailer" + std::to_string(s) + ".example>\n";
      if (b % 2 == 0)
        m += "Authentication-Results: mx.example; spf=" + std::string(s % 2 ? "fail" : "pass") +
             " smtp.mailfrom=x.example; dkim=pass; dmarc=" + (b % 3 ? "pass" : "fail") + "\n";
      m += "From: " + senders[s] + "\nReply-To: help@other" + std::to_string(b) + ".example\n";
      m += "Subject: =?utf-8?b?VXJnZW50IGFjdGlvbiByZXF1aXJlZA==?= " + std::to_string(s * 10 + b) + "\n";
      m += "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"=_part\"\n\n--=_part\n";
      m += bodies[b];
      m += "--=_part\nContent-Type: application/octet-stream; name=\"invoice" + std::to_string(b) +
           (s % 2 ? ".pdf.exe" : ".docm") + "\"\nContent-Transfer-Encoding: base64\n\nTVqQAAMAAAAEAAAA\n--=_part--\n";
      out.push_back(std::move(m));
    }
  return out;
}

// Everything a result holds, as one text to compare.
std::string flatten(const ph::AnalysisResult& r) {
  std::string s = r.verdict + "|" + r.advice + "|" + r.from + "|" + r.subject + "|" + r.from_domain.value_or("-") +
                  "|" + (r.headers_present ? "h" : "-");
  for (const ph::Finding& f : r.findings) s += "\n" + f.sev + "|" + f.title + "|" + f.detail + "|" + f.evidence.value_or("-");
  for (const auto& [sev, n] : r.counts) s += "\n" + sev + "=" + std::to_string(n);
  return s;
}

}  // namespace

TEST(AnalyseThreads, ConcurrentRunsGiveTheSingleThreadedResults) {
  const std::vector<std::string> inputs = messages();
  constexpr int THREADS = 8, ROUNDS = 3;
  // The threads run first, so that they also race for the first use of every
  // lazily built table.
  std::vector<std::vector<std::string>> seen(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&inputs, &out = seen[t], t] {
      out.resize(inputs.size());
      for (int round = 0; round < ROUNDS; ++round)
        for (std::size_t k = 0; k < inputs.size(); ++k) {
          const std::size_t i = (k + static_cast<std::size_t>(t) * 7) % inputs.size();  // each its own order
          out[i] = flatten(ph::analyse(inputs[i]));
        }
    });
  for (std::thread& th : threads) th.join();

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string expected = flatten(ph::analyse(inputs[i]));
    for (int t = 0; t < THREADS; ++t) ASSERT_EQ(seen[t][i], expected) << "message " << i << ", thread " << t;
  }
  // The inputs do reach the checks: not every message gets the same result.
  EXPECT_NE(flatten(ph::analyse(inputs[0])), flatten(ph::analyse(inputs[1])));
}
