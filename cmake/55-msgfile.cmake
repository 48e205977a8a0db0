# Readers of saved message files (text, Outlook .msg, mbox), shared by the window and
# the command-line companion. No Qt. The Outlook container is read by its own
# checked walker (msgfile/cfb.cpp); libgsf only writes the tests' fixtures.
quendry_requires(quenbase_text quenbase_phishing)
add_library(quenbase_msgfile STATIC
  quenbase/msgfile.cpp
  quenbase/msgfile/files.cpp
  quenbase/msgfile/mbox.cpp
  quenbase/msgfile/outlook.cpp
  quenbase/msgfile/mapi.cpp
  quenbase/msgfile/rtf.cpp
  quenbase/msgfile/codepage.cpp
  quenbase/msgfile/cfb.cpp)
target_include_directories(quenbase_msgfile PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quenbase_msgfile PUBLIC quenbase_text PRIVATE ICU::uc)
quendry_fuzzed_library(quenbase_msgfile)

# Writes .msg fixtures for the tests and the benchmark, through a compound-file
# writer that shares no code with the reader.
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)
add_library(msg_writer STATIC tests/support/msg_writer.cpp)
target_include_directories(msg_writer PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(msg_writer PUBLIC quenbase_msgfile PkgConfig::GSF)

add_executable(test_msgfile tests/test_msgfile.cpp)
target_link_libraries(test_msgfile PRIVATE quenbase_msgfile quenbase_phishing msg_writer GTest::gtest_main)
target_compile_definitions(test_msgfile PRIVATE QUENDRY_CORPUS_DIR="${QUENDRY_CORPUS_DIR}")
gtest_discover_tests(test_msgfile)

# A .msg file of a chosen size, for timing the reader by hand; not installed.
add_executable(make-msg devtools/make-msg.cpp)
target_link_libraries(make-msg PRIVATE msg_writer)

if(QUENDRY_BENCH)
  add_executable(bench_msgfile bench/bench_msgfile.cpp)
  target_link_libraries(bench_msgfile PRIVATE quenbase_msgfile msg_writer benchmark::benchmark)
endif()

if(QUENDRY_FUZZ)
  quendry_fuzz_target(fuzz_msgfile fuzz/fuzz_msgfile.cpp quenbase_msgfile)
endif()
