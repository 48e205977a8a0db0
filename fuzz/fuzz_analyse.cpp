// libFuzzer entry: any bytes, made valid UTF-8 as the window would hand them over,
// through the whole analysis. The only failure analyse may report is InputError.
#include "quenbase/phishing.hpp"
#include "quenbase/text.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text =
      quenbase::text::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    quenbase::phishing::AnalysisResult result = quenbase::phishing::analyse(text);
    (void)result;
  } catch (const quenbase::phishing::InputError&) {
  }
  return 0;
}
