# The Internet message parser.
quendry_requires(quenbase_text test_support)
add_library(quenbase_mime STATIC
  quenbase/mime.cpp
  quenbase/mime/codec.cpp
  quenbase/mime/params.cpp
  quenbase/mime/address.cpp
  quenbase/mime/index.cpp
)
target_link_libraries(quenbase_mime PUBLIC quenbase_text)
# Internals that only the parser's own sources include, by their bare names.
target_include_directories(quenbase_mime PRIVATE ${CMAKE_SOURCE_DIR}/quenbase/mime)
quendry_fuzzed_library(quenbase_mime)

add_executable(test_mime tests/test_mime.cpp)
target_link_libraries(test_mime PRIVATE quenbase_mime test_support GTest::gtest_main)
gtest_discover_tests(test_mime)

if(QUENDRY_BENCH)
  add_executable(bench_mime bench/bench_mime.cpp)
  target_link_libraries(bench_mime PRIVATE quenbase_mime benchmark::benchmark)
  quendry_benchmark(bench_mime)
endif()
