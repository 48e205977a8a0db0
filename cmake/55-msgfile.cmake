# Readers of saved message files (text, Outlook .msg, mbox), shared by the window and
# the command-line companion. No Qt. The Outlook container is read with libgsf.
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)
add_library(quenbase_msgfile STATIC
  quenbase/msgfile.cpp
  quenbase/msgfile/files.cpp
  quenbase/msgfile/mbox.cpp
  quenbase/msgfile/outlook.cpp
  quenbase/msgfile/mapi.cpp
  quenbase/msgfile/rtf.cpp
  quenbase/msgfile/codepage.cpp)
target_include_directories(quenbase_msgfile PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quenbase_msgfile PUBLIC quenbase_text PRIVATE PkgConfig::GSF ICU::uc)
