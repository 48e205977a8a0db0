# Tests and benchmark of the body, link, attachment and wording checks (the engine's
# library, its instrumentation and its fuzz target are 30-phishing.cmake's).
quendry_requires(quenbase_phishing test_support)

foreach(t test_links test_body test_attachments_wording test_carried_analysis)
  add_executable(${t} tests/${t}.cpp)
  target_link_libraries(${t} PRIVATE quenbase_phishing test_support GTest::gtest_main)
  gtest_discover_tests(${t})
endforeach()
# The files with real carried content that the readers are run on.
target_compile_definitions(test_carried_analysis PRIVATE
  QUENDRY_CARRIED_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/carried")

if(QUENDRY_BENCH)
  add_executable(bench_links bench/bench_links.cpp)
  target_link_libraries(bench_links PRIVATE quenbase_phishing benchmark::benchmark test_support)
  quendry_benchmark(bench_links)
endif()
