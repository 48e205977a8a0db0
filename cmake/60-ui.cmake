# The window kit on Qt 6: the window shell, the placement, the widget factories and
# the native dialogs; its offscreen tests and a demo that renders a window to PNG.
if(QUENDRY_GUI)
  include(GNUInstallDirs)

  # The offscreen platform's own screen (800 x 800) is smaller than the windows;
  # tests and pictures run on a configured desktop-sized one, and the window's
  # fitting is tested on a laptop screen and at a 2x scale as well.
  set(QUENDRY_DESKTOP_SCREEN "${CMAKE_SOURCE_DIR}/tests/screens/desktop.json")
  set(QUENDRY_LAPTOP_SCREEN "${CMAKE_SOURCE_DIR}/tests/screens/laptop.json")
  set(QUENDRY_TEST_PLATFORM "offscreen:configfile=${QUENDRY_DESKTOP_SCREEN}")

  # Window tests lay out and paint text in the fonts scripts/setup installs and no
  # others, through a font configuration of their own with its cache in the build
  # folder; the programs keep the user's fonts.
  string(REPLACE "&" "&amp;" QUENDRY_TEST_FONT_CACHE "${CMAKE_BINARY_DIR}/tests/fontconfig-cache")
  string(REPLACE "<" "&lt;" QUENDRY_TEST_FONT_CACHE "${QUENDRY_TEST_FONT_CACHE}")
  set(QUENDRY_TEST_FONTS "${CMAKE_BINARY_DIR}/tests/fonts.conf")
  configure_file("${CMAKE_SOURCE_DIR}/tests/fonts.conf.in" "${QUENDRY_TEST_FONTS}" @ONLY)
  # The environment of every window test: the screen, the fonts, and a UTF-8
  # character set whatever the user's locale, since Qt reads the screen's file name
  # from the environment in the locale's character set and the checkout's path may
  # hold any letter.
  set(QUENDRY_TEST_ENV "QT_QPA_PLATFORM=${QUENDRY_TEST_PLATFORM}" "FONTCONFIG_FILE=${QUENDRY_TEST_FONTS}"
    "LC_ALL=C.UTF-8")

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
    list(TRANSFORM laptop_env REPLACE "^QT_QPA_PLATFORM=.*" "QT_QPA_PLATFORM=offscreen:configfile=${QUENDRY_LAPTOP_SCREEN}")
    set_tests_properties(${laptop} PROPERTIES ENVIRONMENT "${laptop_env}")
    add_test(NAME ${twice} COMMAND ${target} --gtest_filter=ScreenFit.*)
    set_tests_properties(${twice} PROPERTIES ENVIRONMENT "${QUENDRY_TEST_ENV};QT_SCALE_FACTOR=2")
  endfunction()

  add_library(quenbase_ui STATIC
    quenbase/ui.cpp
    quenbase/ui/pack.cpp
    quenbase/ui/factories.cpp
    quenbase/ui/rows.cpp
  )
  target_include_directories(quenbase_ui PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(quenbase_ui
    PUBLIC Qt6::Widgets quenbase_theme
    PRIVATE quenbase_text quenbase_core Threads::Threads)
  # resource(): the installed data folder sits at <prefix>/<datadir>/quendry beside
  # <prefix>/bin; from the source tree it is the folder that holds quenbase/.
  target_compile_definitions(quenbase_ui PRIVATE
    QUENDRY_SOURCE_ROOT="${CMAKE_SOURCE_DIR}"
    QUENDRY_DATA_SUBDIR="${CMAKE_INSTALL_DATADIR}/quendry"
    QUENDRY_BIN_SUBDIR="${CMAKE_INSTALL_BINDIR}")

  add_executable(test_ui tests/test_ui.cpp)
  set_target_properties(test_ui PROPERTIES AUTOMOC ON)
  target_link_libraries(test_ui PRIVATE quenbase_ui quenbase_core quenbase_text Qt6::Test GTest::gtest)
  target_compile_definitions(test_ui PRIVATE QUENDRY_SOURCE_ROOT="${CMAKE_SOURCE_DIR}"
    QUENDRY_TEST_PLATFORM="${QUENDRY_TEST_PLATFORM}" QUENDRY_TEST_FONTS="${QUENDRY_TEST_FONTS}")
  quendry_window_tests(test_ui)
  # The first and least sizes of the window on smaller screens.
  quendry_screen_fit_tests(test_ui ScreenFit.Laptop ScreenFit.DesktopAtTwiceTheScale)

  # Renders a window of the kit to PNG for looking at; not installed.
  add_executable(ui-demo devtools/ui-demo.cpp)
  target_link_libraries(ui-demo PRIVATE quenbase_ui)
  target_compile_definitions(ui-demo PRIVATE QUENDRY_DESKTOP_SCREEN="${QUENDRY_DESKTOP_SCREEN}")
endif()
