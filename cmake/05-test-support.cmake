# What the tests share: running a program with an argument vector, without a shell.
add_library(test_support STATIC tests/support/run.cpp)
target_include_directories(test_support PUBLIC ${CMAKE_SOURCE_DIR})
