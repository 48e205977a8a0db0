# What the tests (and the benchmarks) share: running a program with an argument
# vector, without a shell, and the corpus of real mail beside the checkout; and the
# screens, fonts and environment of the window tests.
add_library(test_support STATIC tests/support/run.cpp tests/support/corpus.cpp)
target_include_directories(test_support PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(test_support PRIVATE QUENDRY_CORPUS_DIR="${QUENDRY_CORPUS_DIR}")

if(QUENDRY_GUI)
  # The offscreen platform's own screen (800 x 800) is smaller than the windows;
  # tests and pictures run on a configured desktop-sized one, and the window's
  # fitting is tested on a laptop screen and at a 2x scale as well.
  set(QUENDRY_DESKTOP_SCREEN "${CMAKE_SOURCE_DIR}/tests/screens/desktop.json")
  set(QUENDRY_LAPTOP_SCREEN "${CMAKE_SOURCE_DIR}/tests/screens/laptop.json")
  # Qt takes the screen's file name from QT_QPA_PLATFORM as Latin-1, so a path
  # with other letters would not reach it: the tests name copies in the build
  # folder by their path from it, where ctest runs every test.
  configure_file("${QUENDRY_DESKTOP_SCREEN}" "${CMAKE_BINARY_DIR}/tests/screens/desktop.json" COPYONLY)
  configure_file("${QUENDRY_LAPTOP_SCREEN}" "${CMAKE_BINARY_DIR}/tests/screens/laptop.json" COPYONLY)
  configure_file("${CMAKE_SOURCE_DIR}/tests/screens/small-laptop.json" "${CMAKE_BINARY_DIR}/tests/screens/small-laptop.json"
    COPYONLY)
  set(QUENDRY_TEST_SCREEN "${CMAKE_BINARY_DIR}/tests/screens/desktop.json")
  set(QUENDRY_TEST_PLATFORM "offscreen:configfile=tests/screens/desktop.json")

  # Window tests lay out and paint text in the fonts scripts/setup installs and no
  # others, through a font configuration of their own with its cache in the build
  # folder; the programs keep the user's fonts.
  string(REPLACE "&" "&amp;" QUENDRY_TEST_FONT_CACHE "${CMAKE_BINARY_DIR}/tests/fontconfig-cache")
  string(REPLACE "<" "&lt;" QUENDRY_TEST_FONT_CACHE "${QUENDRY_TEST_FONT_CACHE}")
  set(QUENDRY_TEST_FONTS "${CMAKE_BINARY_DIR}/tests/fonts.conf")
  configure_file("${CMAKE_SOURCE_DIR}/tests/fonts.conf.in" "${QUENDRY_TEST_FONTS}" @ONLY)

  # The environment of every window test: the screen and the fonts.
  set(QUENDRY_TEST_ENV "QT_QPA_PLATFORM=${QUENDRY_TEST_PLATFORM}" "FONTCONFIG_FILE=${QUENDRY_TEST_FONTS}")

  # Discovers the tests of the window test program `target` and gives each the
  # window tests' environment. gtest_discover_tests would pass on only the first
  # entry of a list; a file read after its own sets the whole list instead.
  function(quendry_window_tests target)
    gtest_discover_tests(${target} TEST_LIST ${target}_TESTS)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
    file(WRITE "${file}" "if(${target}_TESTS)\n"
      "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${QUENDRY_TEST_ENV}]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endfunction()

  # Runs the ScreenFit tests of `target` again on the laptop screen (test `laptop`)
  # and on the desktop screen at twice the scale (test `twice`).
  function(quendry_screen_fit_tests target laptop twice)
    add_test(NAME ${laptop} COMMAND ${target} --gtest_filter=ScreenFit.*)
    set(laptop_env ${QUENDRY_TEST_ENV})
    list(TRANSFORM laptop_env REPLACE "^QT_QPA_PLATFORM=.*" "QT_QPA_PLATFORM=offscreen:configfile=tests/screens/laptop.json")
    set_tests_properties(${laptop} PROPERTIES ENVIRONMENT "${laptop_env}")
    add_test(NAME ${twice} COMMAND ${target} --gtest_filter=ScreenFit.*)
    set_tests_properties(${twice} PROPERTIES ENVIRONMENT "${QUENDRY_TEST_ENV};QT_SCALE_FACTOR=2")
  endfunction()
endif()
