# What `cmake --install` and the Debian package hold: the two programs, their
# manual pages, the desktop entry with its AppStream metainfo, its icon in the
# hicolor theme, the type of Outlook messages for the desktop's type database, and
# the package's copyright and changelog. Developer utilities, tests and benchmarks
# stay in the build folder.
include(GNUInstallDirs)
quendry_requires(phishing-scan)
if(QUENDRY_GUI)
  quendry_requires(phishing-analyser)
endif()

set(QUENDRY_PACKAGE quendry-phishing-analyser)
set(QUENDRY_APP_ID com.quendry.PhishingAnalyser)
set(QUENDRY_PACKAGING "${CMAKE_SOURCE_DIR}/packaging")
set(QUENDRY_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${QUENDRY_PACKAGE}")

# Debian keeps manual pages and changelogs compressed, without a time stamp
# inside, so that the same sources give the same package.
find_program(GZIP_BIN gzip REQUIRED)
function(quendry_gzip source output)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${GZIP_BIN}" -9nc "${source}" > "${output}"
    DEPENDS "${source}" VERBATIM)
endfunction()

set(quendry_man_pages phishing-scan.1)
if(QUENDRY_GUI)
  list(APPEND quendry_man_pages phishing-analyser.1)
endif()
set(quendry_compressed "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
quendry_gzip("${QUENDRY_PACKAGING}/changelog" "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
# The manual pages name the project's version.
foreach(page IN LISTS quendry_man_pages)
  configure_file("${QUENDRY_PACKAGING}/${page}.in" "${CMAKE_BINARY_DIR}/packaging/${page}" @ONLY)
  quendry_gzip("${CMAKE_BINARY_DIR}/packaging/${page}" "${CMAKE_BINARY_DIR}/packaging/${page}.gz")
  list(APPEND quendry_compressed "${CMAKE_BINARY_DIR}/packaging/${page}.gz")
endforeach()
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/packaging")

# The icon: the scalable drawing, and the fixed sizes that desktops look up in
# the hicolor theme, rendered from it.
set(QUENDRY_ICON_SVG "${QUENDRY_PACKAGING}/icons/${QUENDRY_APP_ID}.svg")
set(QUENDRY_ICON_SIZES 16 22 24 32 48 64 128 256)
set(quendry_icons)
if(QUENDRY_GUI)
  find_program(RSVG_CONVERT_BIN rsvg-convert REQUIRED)
  foreach(size IN LISTS QUENDRY_ICON_SIZES)
    set(png "${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/${QUENDRY_APP_ID}.png")
    add_custom_command(OUTPUT "${png}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}"
      COMMAND "${RSVG_CONVERT_BIN}" -w ${size} -h ${size} -o "${png}" "${QUENDRY_ICON_SVG}"
      DEPENDS "${QUENDRY_ICON_SVG}" VERBATIM)
    list(APPEND quendry_icons "${png}")
  endforeach()
endif()
add_custom_target(packaging_files ALL DEPENDS ${quendry_compressed} ${quendry_icons})

install(TARGETS phishing-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page IN LISTS quendry_man_pages)
  install(FILES "${CMAKE_BINARY_DIR}/packaging/${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES "${QUENDRY_PACKAGING}/copyright" "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION ${QUENDRY_DOCDIR})

if(QUENDRY_GUI)
  install(TARGETS phishing-analyser RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES "${QUENDRY_PACKAGING}/${QUENDRY_APP_ID}.desktop"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES "${QUENDRY_PACKAGING}/${QUENDRY_APP_ID}.metainfo.xml"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
  install(FILES "${QUENDRY_PACKAGING}/${QUENDRY_APP_ID}.mime.xml"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/mime/packages RENAME ${QUENDRY_APP_ID}.xml)
  install(FILES "${QUENDRY_ICON_SVG}" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  foreach(size IN LISTS QUENDRY_ICON_SIZES)
    install(FILES "${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/${QUENDRY_APP_ID}.png"
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()

  # The desktop's type database, built from the package's type alone beside the
  # system's, types saved messages as the types the desktop entry offers.
  find_program(UPDATE_MIME_DATABASE_BIN update-mime-database)
  find_program(GIO_BIN gio)
  if(UPDATE_MIME_DATABASE_BIN AND GIO_BIN)
    add_executable(test_packaging tests/test_packaging.cpp)
    target_link_libraries(test_packaging PRIVATE Qt6::Core GTest::gtest_main)
    target_compile_definitions(test_packaging PRIVATE
      QUENDRY_PACKAGING="${QUENDRY_PACKAGING}" QUENDRY_APP_ID="${QUENDRY_APP_ID}"
      UPDATE_MIME_DATABASE_BIN="${UPDATE_MIME_DATABASE_BIN}" GIO_BIN="${GIO_BIN}")
    gtest_discover_tests(test_packaging)
  endif()
endif()

# The desktop entry and the metainfo are checked by the freedesktop tools where
# they are installed; the checks never use the network.
find_program(DESKTOP_FILE_VALIDATE_BIN desktop-file-validate)
find_program(APPSTREAMCLI_BIN appstreamcli)
if(DESKTOP_FILE_VALIDATE_BIN)
  add_test(NAME Packaging.DesktopEntryIsValid
           COMMAND "${DESKTOP_FILE_VALIDATE_BIN}" "${QUENDRY_PACKAGING}/${QUENDRY_APP_ID}.desktop")
endif()
if(APPSTREAMCLI_BIN)
  add_test(NAME Packaging.MetainfoIsValid
           COMMAND "${APPSTREAMCLI_BIN}" validate --no-net "${QUENDRY_PACKAGING}/${QUENDRY_APP_ID}.metainfo.xml")
endif()

# The Debian package, made by `make package` from a Release build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QUENDRY_PACKAGE})
set(CPACK_PACKAGE_VENDOR Quendry)
set(CPACK_PACKAGE_CONTACT "Quendry <support@quendry.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check a suspicious email for signs of phishing, offline")
# The long description, one paragraph a block; CPack indents it and marks the blank line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[For anyone who has received an email they do not trust: paste the message,
ideally the full original with its headers, or open the file the mail
program saved, and read a verdict in plain words (Phishing, Suspicious, Be
careful or Nothing obviously wrong) with advice and one finding per signal:
a sender that fails its authentication, replies that go elsewhere, links
that lead somewhere other than they say, attachments that run code,
wording that pushes for haste. The assessment can be saved as a PDF report.

The package holds the desktop window, phishing-analyser, and the command
phishing-scan, which runs the same checks on saved messages, folders and
mbox files. Neither uses the network nor stores anything: the only file
written is the report the user asks for.]=])
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quendry.com/phishing-analyser")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack labels the package with the build machine's architecture; a cross build's
# holds programs for the machine it was built for.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t "${CMAKE_LIBRARY_ARCHITECTURE}" -q DEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
# The look-alike evidence quotes emoji; without a colour emoji font they show as boxes.
# xdg-open opens the saved report with the desktop's viewer. Open and Save use Qt's
# own dialog on every desktop (the desktop's chooser would keep a list of the
# files), so nothing of the desktop portal is needed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
include(CPack)
