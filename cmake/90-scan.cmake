# The command-line companion, built at the root of the build folder; its test writes
# Outlook files with msg_writer (55-msgfile.cmake).
quendry_requires(quenbase_core quenbase_phishing quenbase_msgfile phishing_report msg_writer test_support)
add_executable(phishing-scan
  _entry_phishing_scan/main.cpp
  _entry_phishing_scan/inputs.cpp
  _entry_phishing_scan/output.cpp)
target_link_libraries(phishing-scan PRIVATE quenbase_core quenbase_phishing quenbase_msgfile phishing_report
  nlohmann_json::nlohmann_json Threads::Threads)
set_target_properties(phishing-scan PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_executable(test_phishing_scan tests/test_phishing_scan.cpp)
target_link_libraries(test_phishing_scan PRIVATE msg_writer test_support nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(test_phishing_scan PRIVATE PHISHING_SCAN="$<TARGET_FILE:phishing-scan>"
  QUENDRY_VERSION="${PROJECT_VERSION}")
add_dependencies(test_phishing_scan phishing-scan)
gtest_discover_tests(test_phishing_scan)
