# UTF-8 helpers, Unicode case and normalisation (ICU), and the PCRE2 pattern wrapper.
add_library(quenbase_text STATIC quenbase/text.cpp quenbase/text/keyed_hash.cpp)
target_include_directories(quenbase_text PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quenbase_text PUBLIC ICU::uc ICU::i18n PkgConfig::PCRE2)
target_compile_definitions(quenbase_text PUBLIC PCRE2_CODE_UNIT_WIDTH=8)
quendry_fuzzed_library(quenbase_text)

add_executable(test_text tests/test_text.cpp)
target_link_libraries(test_text PRIVATE quenbase_text GTest::gtest_main Threads::Threads)
gtest_discover_tests(test_text)
