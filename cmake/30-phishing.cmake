# The analysis engine: findings and verdict, domain helpers, the three stages, analyse().
quendry_requires(quenbase_mime quenbase_text quenbase_carried test_support)
add_library(quenbase_phishing STATIC
  quenbase/phishing/findings.cpp
  quenbase/phishing/domains.cpp
  quenbase/phishing/sender.cpp
  quenbase/phishing/analyse.cpp
  quenbase/phishing/body.cpp
  quenbase/phishing/links.cpp
  quenbase/phishing/attachments.cpp
  quenbase/phishing/wording.cpp
  quenbase/phishing/wording_prefilter.cpp
  quenbase/phishing/anchor_scan.cpp
  quenbase/phishing/carried_checks.cpp
  quenbase/phishing/passwords.cpp
  quenbase/phishing/forward.cpp
  quenbase/phishing/data_uri.cpp
)
target_link_libraries(quenbase_phishing PUBLIC quenbase_mime quenbase_text quenbase_carried)
quendry_fuzzed_library(quenbase_phishing)
if(QUENDRY_FUZZ)
  quendry_fuzz_target(fuzz_analyse fuzz/fuzz_analyse.cpp quenbase_phishing)
endif()

# Tests of the domain helpers, the sender checks and the whole analysis.
foreach(t test_domains test_sender test_analyse test_analyse_threads)
  add_executable(${t} tests/${t}.cpp)
  target_link_libraries(${t} PRIVATE quenbase_phishing GTest::gtest_main)
  gtest_discover_tests(${t})
endforeach()
target_link_libraries(test_analyse PRIVATE test_support)
target_link_libraries(test_analyse_threads PRIVATE Threads::Threads)

if(QUENDRY_BENCH)
  add_executable(bench_analyse bench/bench_analyse.cpp)
  target_link_libraries(bench_analyse PRIVATE quenbase_phishing benchmark::benchmark test_support)
  quendry_benchmark(bench_analyse)

  # The analysis beside GMime's bare parse of the same corpus; only where the
  # top-level file found GMime 3.
  if(GMIME_FOUND)
    add_executable(bench_gmime bench/bench_gmime.cpp)
    target_link_libraries(bench_gmime PRIVATE quenbase_phishing PkgConfig::GMIME benchmark::benchmark test_support)
    quendry_benchmark(bench_gmime)
  endif()
endif()
