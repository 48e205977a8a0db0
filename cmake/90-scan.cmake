# The command-line companion, built at the root of the build folder; its test writes
# Outlook files with msg_writer (55-msgfile.cmake).
quendry_requires(quenbase_core quenbase_phishing quenbase_msgfile quenbase_seal phishing_report msg_writer test_support)
set(PHISHING_SCAN_SOURCES
  _entry_phishing_scan/main.cpp
  _entry_phishing_scan/broker.cpp
  _entry_phishing_scan/sealed_link.cpp
  _entry_phishing_scan/sealed_part.cpp
  _entry_phishing_scan/protocol.cpp
  _entry_phishing_scan/analysis.cpp
  _entry_phishing_scan/inputs.cpp
  _entry_phishing_scan/output.cpp)
set(PHISHING_SCAN_LIBS quenbase_core quenbase_phishing quenbase_msgfile quenbase_seal phishing_report
  nlohmann_json::nlohmann_json Threads::Threads)
add_executable(phishing-scan ${PHISHING_SCAN_SOURCES})
target_link_libraries(phishing-scan PRIVATE ${PHISHING_SCAN_LIBS})
set_target_properties(phishing-scan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_executable(test_phishing_scan tests/test_phishing_scan.cpp)
target_link_libraries(test_phishing_scan PRIVATE msg_writer test_support nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(test_phishing_scan PRIVATE PHISHING_SCAN="$<TARGET_FILE:phishing-scan>"
  QUENDRY_VERSION="${PROJECT_VERSION}")
add_dependencies(test_phishing_scan phishing-scan)
gtest_discover_tests(test_phishing_scan)

# The same program with a hidden --probe option that, once sealed, tries one thing
# the seal must refuse. For the tests only: it is never installed.
add_executable(phishing-scan-probe ${PHISHING_SCAN_SOURCES} _entry_phishing_scan/seal_probe.cpp)
target_link_libraries(phishing-scan-probe PRIVATE ${PHISHING_SCAN_LIBS})
target_compile_definitions(phishing-scan-probe PRIVATE PHISHING_SCAN_SEAL_PROBE)

add_executable(test_sealed tests/test_sealed.cpp)
target_link_libraries(test_sealed PRIVATE quenbase_seal test_support PkgConfig::PCRE2 GTest::gtest_main)
target_compile_definitions(test_sealed PRIVATE
  PHISHING_SCAN="$<TARGET_FILE:phishing-scan>" PHISHING_SCAN_PROBE="$<TARGET_FILE:phishing-scan-probe>"
  QUENDRY_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
add_dependencies(test_sealed phishing-scan phishing-scan-probe)
gtest_discover_tests(test_sealed)

# phishing-scan's two processes: the sealed part tried from inside, and the batch
# surviving inputs that crash, hang or exhaust it.
add_executable(test_scan_sealed tests/test_scan_sealed.cpp)
target_link_libraries(test_scan_sealed PRIVATE test_support GTest::gtest_main)
target_compile_definitions(test_scan_sealed PRIVATE
  PHISHING_SCAN="$<TARGET_FILE:phishing-scan>" PHISHING_SCAN_PROBE="$<TARGET_FILE:phishing-scan-probe>")
add_dependencies(test_scan_sealed phishing-scan phishing-scan-probe)
gtest_discover_tests(test_scan_sealed)
