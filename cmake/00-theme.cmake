# The palette: constants only, shared by the window kit and the application.
add_library(quenbase_theme INTERFACE)
target_include_directories(quenbase_theme INTERFACE ${CMAKE_SOURCE_DIR})

add_executable(test_theme tests/test_theme.cpp)
target_link_libraries(test_theme PRIVATE quenbase_theme GTest::gtest_main)
gtest_discover_tests(test_theme)
