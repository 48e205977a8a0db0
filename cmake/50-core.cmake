# The kit's root unit: VERSION, the per-user data folder and the JSON documents kept in it.
add_library(quenbase_core STATIC quenbase/quenbase.cpp)
# VERSION's header is made from the project's version by the top-level file.
target_include_directories(quenbase_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(quenbase_core PUBLIC nlohmann_json::nlohmann_json)

add_executable(test_storage tests/test_storage.cpp)
target_link_libraries(test_storage PRIVATE quenbase_core GTest::gtest_main)
gtest_discover_tests(test_storage)
