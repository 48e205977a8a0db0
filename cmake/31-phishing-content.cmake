# Tests, benchmark and fuzz target of the body, link, attachment and wording checks.

if(QUENDRY_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUENDRY_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # The engine's libraries carry coverage instrumentation and the sanitizers, so that
  # the fuzzer is guided by, and catches faults in, the code it feeds.
  foreach(lib quenbase_text quenbase_mime quenbase_phishing)
    target_compile_options(${lib} PRIVATE
      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
    target_link_options(${lib} INTERFACE -fsanitize=address,undefined)
  endforeach()

  add_executable(fuzz_analyse fuzz/fuzz_analyse.cpp)
  target_link_libraries(fuzz_analyse PRIVATE quenbase_phishing)
  target_compile_options(fuzz_analyse PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(fuzz_analyse PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

foreach(t test_links test_body test_attachments_wording)
  add_executable(${t} tests/${t}.cpp)
  target_link_libraries(${t} PRIVATE quenbase_phishing GTest::gtest_main)
  target_link_libraries(${t} PRIVATE test_support)
  gtest_discover_tests(${t})
endforeach()

if(QUENDRY_BENCH)
  add_executable(bench_links bench/bench_links.cpp)
  target_link_libraries(bench_links PRIVATE quenbase_phishing benchmark::benchmark)
  target_link_libraries(bench_links PRIVATE test_support)
endif()
