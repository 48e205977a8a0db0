# The analysis engine: findings and verdict, domain helpers, the three stages, analyse().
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
)
target_link_libraries(quenbase_phishing PUBLIC quenbase_mime quenbase_text)

# Tests of the domain helpers, the sender checks and the whole analysis.
foreach(t test_domains test_sender test_analyse test_analyse_threads)
  add_executable(${t} tests/${t}.cpp)
  target_link_libraries(${t} PRIVATE quenbase_phishing GTest::gtest_main)
  gtest_discover_tests(${t})
endforeach()
target_compile_definitions(test_analyse PRIVATE QUENDRY_CORPUS_DIR="${QUENDRY_CORPUS_DIR}")
target_link_libraries(test_analyse_threads PRIVATE Threads::Threads)

if(QUENDRY_BENCH)
  add_executable(bench_analyse bench/bench_analyse.cpp)
  target_link_libraries(bench_analyse PRIVATE quenbase_phishing benchmark::benchmark)
  target_compile_definitions(bench_analyse PRIVATE QUENDRY_CORPUS_DIR="${QUENDRY_CORPUS_DIR}")
endif()

# The analysis beside GMime's bare parse of the same corpus; only when GMime 3 is
# there, and never a dependency of the tool.
if(QUENDRY_BENCH)
  pkg_check_modules(GMIME IMPORTED_TARGET gmime-3.0)
  if(GMIME_FOUND)
    add_executable(bench_gmime bench/bench_gmime.cpp)
    target_link_libraries(bench_gmime PRIVATE quenbase_phishing PkgConfig::GMIME benchmark::benchmark)
    target_compile_definitions(bench_gmime PRIVATE QUENDRY_CORPUS_DIR="${QUENDRY_CORPUS_DIR}")
  endif()
endif()
