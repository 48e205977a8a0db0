# The desktop application: the Analyser window (a library, so that tests drive the
# real window), the program phishing-analyser at the root of the build folder, its
# offscreen tests, the privacy check and the tools that time and picture it.
if(QUENDRY_GUI)
  # The window tests' environment and its functions come from 05-test-support.cmake.
  # Every program that makes an Analyser is also its worker (it starts itself again
  # for that), so each links a worker: the installed one, or for tests the one with
  # the test hooks (75-worker.cmake).
  quendry_requires(quenbase_ui quenbase_phishing quenbase_msgfile quenbase_core phishing_report test_support
    phishing_worker phishing_worker_hooks phishing_worker_link)

  add_library(phishing_analyser STATIC _entry_phishing/analyser.cpp)
  target_include_directories(phishing_analyser PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(phishing_analyser PUBLIC quenbase_ui quenbase_phishing quenbase_msgfile phishing_worker_link
    PRIVATE phishing_report quenbase_core Qt6::Widgets)

  add_executable(phishing-analyser _entry_phishing/main.cpp)
  target_link_libraries(phishing-analyser PRIVATE phishing_analyser phishing_worker)
  set_target_properties(phishing-analyser PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

  # --help and --version print and exit 0 with no display at all; without one the
  # window is not tried (exit status 1, no abort).
  foreach(option help version)
    add_test(NAME CommandLine.${option}NeedsNoDisplay
      COMMAND env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $<TARGET_FILE:phishing-analyser> --${option})
  endforeach()
  set_tests_properties(CommandLine.helpNeedsNoDisplay PROPERTIES PASS_REGULAR_EXPRESSION "usage: phishing-analyser")
  set_tests_properties(CommandLine.versionNeedsNoDisplay PROPERTIES PASS_REGULAR_EXPRESSION "^phishing-analyser [0-9.]+\n$")
  add_test(NAME CommandLine.NoDisplayNoWindow
    COMMAND env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $<TARGET_FILE:phishing-analyser>)
  set_tests_properties(CommandLine.NoDisplayNoWindow PROPERTIES PASS_REGULAR_EXPRESSION "no display")

  add_executable(test_analyser tests/test_analyser.cpp)
  target_link_libraries(test_analyser PRIVATE phishing_analyser phishing_worker_hooks phishing_report test_support
    Qt6::Widgets Qt6::Test GTest::gtest)
  target_compile_definitions(test_analyser PRIVATE
    QUENDRY_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures" QPDF_BIN="qpdf" PDFTOTEXT_BIN="pdftotext"
    QUENDRY_TEST_SCREEN="${QUENDRY_TEST_SCREEN}" QUENDRY_TEST_FONTS="${QUENDRY_TEST_FONTS}"
    PHISHING_ANALYSER_BIN="$<TARGET_FILE:phishing-analyser>")
  add_dependencies(test_analyser phishing-analyser)
  quendry_window_tests(test_analyser)
  quendry_screen_fit_tests(test_analyser ScreenFit.AnalyserOnALaptop ScreenFit.AnalyserAtTwiceTheScale)
  # A 1280 x 720 laptop screen at twice the scale, 640 x 360 to the window.
  add_test(NAME ScreenFit.AnalyserOnASmallScreenAtTwiceTheScale COMMAND test_analyser --gtest_filter=ScreenFit.*)
  # The tests' own fonts too, and the screen's copy named from the build folder.
  set(small_screen_env ${QUENDRY_TEST_ENV})
  list(TRANSFORM small_screen_env REPLACE "^QT_QPA_PLATFORM=.*"
    "QT_QPA_PLATFORM=offscreen:configfile=tests/screens/small-laptop.json")
  set_tests_properties(ScreenFit.AnalyserOnASmallScreenAtTwiceTheScale PROPERTIES ENVIRONMENT
    "${small_screen_env};QT_SCALE_FACTOR=2")

  # Renders the window after one analysis to PNG (docs/screenshot.png); not installed.
  add_executable(analyser-shot devtools/analyser-shot.cpp)
  target_link_libraries(analyser-shot PRIVATE phishing_analyser phishing_worker Qt6::Widgets)
  target_compile_definitions(analyser-shot PRIVATE QUENDRY_DESKTOP_SCREEN="${QUENDRY_DESKTOP_SCREEN}")

  # Privacy, measured: a scripted session (paste, Analyse, Clear, then Save report)
  # runs under strace, and the test reads what the session's sections did.
  add_executable(privacy_session tests/privacy_session.cpp)
  target_link_libraries(privacy_session PRIVATE phishing_analyser phishing_worker Qt6::Widgets)

  add_executable(test_privacy tests/test_privacy.cpp)
  target_link_libraries(test_privacy PRIVATE test_support GTest::gtest_main)
  target_compile_definitions(test_privacy PRIVATE
    PRIVACY_SESSION="$<TARGET_FILE:privacy_session>" STRACE_BIN="strace"
    QUENDRY_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  add_dependencies(test_privacy privacy_session)
  quendry_window_tests(test_privacy)

  # The window as screen readers meet it, through the AT-SPI tree on a virtual X
  # screen; skipped where Xvfb, D-Bus or AT-SPI is missing.
  add_test(NAME Accessibility.AtSpiTree
    COMMAND sh ${CMAKE_SOURCE_DIR}/devtools/a11y-check.sh $<TARGET_FILE:phishing-analyser>)
  set_tests_properties(Accessibility.AtSpiTree PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 90)

  # Pastes from an empty clipboard under a real X server; skipped without Xvfb.
  add_test(NAME Paste.EmptyClipboardUnderX
    COMMAND sh ${CMAKE_SOURCE_DIR}/devtools/paste-check.sh $<TARGET_FILE:phishing-analyser>)
  set_tests_properties(Paste.EmptyClipboardUnderX PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 90)

  # Times paste and click-to-painted result for a typical and a 5 MB message; not a test.
  add_executable(analyser-timing devtools/analyser-timing.cpp)
  target_link_libraries(analyser-timing PRIVATE phishing_analyser phishing_worker Qt6::Widgets)

  # Pictures the window at several scroll positions, to compare looks across a change.
  add_executable(analyser-pictures devtools/analyser-pictures.cpp)
  target_link_libraries(analyser-pictures PRIVATE phishing_analyser phishing_worker Qt6::Widgets)

  # Times Open and Analyse of one saved message file, with responsiveness and peak memory.
  add_executable(analyser-open-timing devtools/analyser-open-timing.cpp)
  target_link_libraries(analyser-open-timing PRIVATE phishing_analyser phishing_worker Qt6::Widgets nlohmann_json::nlohmann_json)

  # Times click-to-painted and the engine on one message as given, with peak memory.
  add_executable(analyser-flood-timing devtools/analyser-flood-timing.cpp)
  target_link_libraries(analyser-flood-timing PRIVATE phishing_analyser phishing_worker Qt6::Widgets)
endif()
