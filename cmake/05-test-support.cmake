# What the tests (and the benchmarks) share: running a program with an argument
# vector, without a shell, and the corpus of real mail beside the checkout.
add_library(test_support STATIC tests/support/run.cpp tests/support/corpus.cpp)
target_include_directories(test_support PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(test_support PRIVATE QUENDRY_CORPUS_DIR="${QUENDRY_CORPUS_DIR}")
