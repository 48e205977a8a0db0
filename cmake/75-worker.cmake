# The window's sealed worker, without Qt: the protocol it speaks with the window, the
# loop that parses and analyses in it, and the window's end of the pipes.
quendry_requires(quenbase_phishing quenbase_msgfile quenbase_seal test_support)
add_library(phishing_worker_protocol STATIC _entry_phishing/worker_protocol.cpp)
target_include_directories(phishing_worker_protocol PUBLIC ${CMAKE_SOURCE_DIR})
# The seal's Outcome is plain data in its header: the protocol needs no seal code.
target_link_libraries(phishing_worker_protocol PUBLIC quenbase_phishing quenbase_msgfile)

add_library(phishing_worker_link STATIC _entry_phishing/worker_link.cpp)
target_link_libraries(phishing_worker_link PUBLIC phishing_worker_protocol)

# The worker as installed, and the same sources with the hooks that let tests probe
# the seal from inside and make the worker fail; only test programs link that one.
set(PHISHING_WORKER_SOURCES _entry_phishing/worker_main.cpp _entry_phishing/fold.cpp)
add_library(phishing_worker STATIC ${PHISHING_WORKER_SOURCES})
target_link_libraries(phishing_worker PUBLIC phishing_worker_protocol quenbase_seal)
add_library(phishing_worker_hooks STATIC ${PHISHING_WORKER_SOURCES})
target_link_libraries(phishing_worker_hooks PUBLIC phishing_worker_protocol quenbase_seal)
target_compile_definitions(phishing_worker_hooks PRIVATE QUENDRY_WORKER_TEST_HOOKS)

add_executable(test_worker tests/test_worker.cpp)
target_link_libraries(test_worker PRIVATE phishing_worker_hooks phishing_worker_link test_support GTest::gtest)
target_compile_definitions(test_worker PRIVATE QUENDRY_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
gtest_discover_tests(test_worker)

# How long a real worker stays silent on a large message, for timing by hand; not
# installed.
add_executable(worker-silence devtools/worker-silence.cpp)
target_link_libraries(worker-silence PRIVATE phishing_worker_link)

# What the worker reads from the window, and the window from the worker, is fuzzed.
quendry_fuzzed_library(phishing_worker_protocol)
if(QUENDRY_FUZZ)
  quendry_fuzz_target(fuzz_worker fuzz/fuzz_worker.cpp phishing_worker_protocol)
  quendry_fuzz_target(fuzz_worker_replies fuzz/fuzz_worker_replies.cpp phishing_worker_protocol)
endif()
