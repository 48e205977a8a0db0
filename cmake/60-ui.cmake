# The window kit on Qt 6: the window shell, the placement, the widget factories and
# the native dialogs; its offscreen tests and a demo that renders a window to PNG.
if(QUENDRY_GUI)
  include(GNUInstallDirs)

  # The window tests' screens, fonts and environment (QUENDRY_TEST_PLATFORM,
  # QUENDRY_TEST_FONTS, quendry_window_tests, quendry_screen_fit_tests) are the
  # tests' shared support, made in 05-test-support.cmake.
  quendry_requires(quenbase_theme quenbase_text quenbase_core test_support)

  add_library(quenbase_ui STATIC
    quenbase/ui.cpp
    quenbase/ui/pack.cpp
    quenbase/ui/look.cpp
    quenbase/ui/label.cpp
    quenbase/ui/widgets.cpp
    quenbase/ui/textbox.cpp
    quenbase/ui/files.cpp
    quenbase/ui/copy.cpp
    quenbase/ui/scroller.cpp
    quenbase/ui/finding_row.cpp
    quenbase/ui/accessible.cpp
    quenbase/ui/dialogs.cpp
    quenbase/ui/rows.cpp
  )
  target_include_directories(quenbase_ui PUBLIC ${CMAKE_SOURCE_DIR}
    # Internals that only the kit's own sources include, by their bare names.
    PRIVATE ${CMAKE_SOURCE_DIR}/quenbase/ui)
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
  target_link_libraries(test_ui PRIVATE quenbase_ui quenbase_core quenbase_text test_support Qt6::Test GTest::gtest)
  target_compile_definitions(test_ui PRIVATE QUENDRY_SOURCE_ROOT="${CMAKE_SOURCE_DIR}"
    QUENDRY_TEST_SCREEN="${QUENDRY_TEST_SCREEN}" QUENDRY_TEST_FONTS="${QUENDRY_TEST_FONTS}")
  quendry_window_tests(test_ui)
  # The first and least sizes of the window on smaller screens.
  quendry_screen_fit_tests(test_ui ScreenFit.Laptop ScreenFit.DesktopAtTwiceTheScale)

  # Renders a window of the kit to PNG for looking at; not installed.
  add_executable(ui-demo devtools/ui-demo.cpp)
  target_link_libraries(ui-demo PRIVATE quenbase_ui)
  target_compile_definitions(ui-demo PRIVATE QUENDRY_DESKTOP_SCREEN="${QUENDRY_DESKTOP_SCREEN}")
endif()
