# The PDF writer: documents, file assembly, drawing and text layout. No Qt.
quendry_requires(quenbase_theme quenbase_text test_support)
add_library(quenbase_pdfw STATIC
  quenbase/pdfw.cpp
  quenbase/pdfw/format.cpp
  quenbase/pdfw/escape.cpp
  quenbase/pdfw/draw.cpp
  quenbase/pdfw/date.cpp
  quenbase/pdfw/save.cpp
)
target_include_directories(quenbase_pdfw PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quenbase_pdfw PUBLIC quenbase_theme quenbase_text)

add_executable(test_pdfw tests/test_pdfw.cpp)
target_link_libraries(test_pdfw PRIVATE quenbase_pdfw test_support GTest::gtest_main)
gtest_discover_tests(test_pdfw)

if(QUENDRY_BENCH)
  add_executable(bench_pdfw bench/bench_pdfw.cpp)
  target_link_libraries(bench_pdfw PRIVATE quenbase_pdfw benchmark::benchmark_main)
  quendry_benchmark(bench_pdfw)
endif()
