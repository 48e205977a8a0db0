# The assessment report, shared by the window and the command-line companion.
quendry_requires(quenbase_pdfw quenbase_phishing quenbase_text test_support)
add_library(phishing_report STATIC quenbase/phishing/report.cpp)
target_link_libraries(phishing_report PUBLIC quenbase_pdfw quenbase_phishing quenbase_text ICU::uc)

add_executable(test_report tests/test_report.cpp)
target_link_libraries(test_report PRIVATE phishing_report test_support GTest::gmock GTest::gtest_main)
target_compile_definitions(test_report PRIVATE QPDF_BIN="qpdf" PDFTOTEXT_BIN="pdftotext")
gtest_discover_tests(test_report)
