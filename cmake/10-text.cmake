# UTF-8 helpers, Unicode case and normalisation (ICU), the PCRE2 pattern wrapper, and
# the byte scans (inline, in quenbase/text/scan*.hpp) with their scalar and SSE2 twins.
add_library(quenbase_text STATIC quenbase/text.cpp quenbase/text/keyed_hash.cpp)
target_include_directories(quenbase_text PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quenbase_text PUBLIC ICU::uc ICU::i18n PkgConfig::PCRE2)
target_compile_definitions(quenbase_text PUBLIC PCRE2_CODE_UNIT_WIDTH=8)
# Public: the byte scans' choice of twin must be the same in every unit that includes them.
if(QUENDRY_NO_SIMD)
  target_compile_definitions(quenbase_text PUBLIC QUENDRY_NO_SIMD)
endif()
quendry_fuzzed_library(quenbase_text)

foreach(t test_text test_scan)
  add_executable(${t} tests/${t}.cpp)
  target_link_libraries(${t} PRIVATE quenbase_text GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${t})
endforeach()
