# Readers of saved message files (text, Outlook .msg, mbox), shared by the window and
# the command-line companion. No Qt.
add_library(quenbase_msgfile STATIC quenbase/msgfile.cpp)
target_include_directories(quenbase_msgfile PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quenbase_msgfile PUBLIC quenbase_text)
