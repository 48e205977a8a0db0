// What the window timing utilities share: a step's wall-clock time and the median
// of several runs, in milliseconds.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace devtools {

template <class Step>
double ms_of(Step step) {
  const auto t0 = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace devtools
