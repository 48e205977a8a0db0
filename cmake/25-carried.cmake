# The readers of carried content: PDF, Office documents, calendar invitations and
# QR codes in pictures. Pure functions from bytes; called only inside the seal.
add_library(quenbase_carried STATIC
  quenbase/carried/stub.cpp
)
target_include_directories(quenbase_carried PUBLIC ${CMAKE_SOURCE_DIR})
quendry_fuzzed_library(quenbase_carried)
