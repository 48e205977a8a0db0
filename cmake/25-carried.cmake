# The readers of carried content: PDF (qpdf), Office documents (minizip and expat),
# calendar invitations, and QR codes in pictures (libpng, libjpeg-turbo and giflib
# decode; ZXing-C++ reads the codes). Pure functions from bytes; called only
# inside the seal.
quendry_requires(quenbase_text)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(ZXING REQUIRED IMPORTED_TARGET zxing)
find_package(GIF REQUIRED)
add_library(quenbase_carried STATIC
  quenbase/carried/kind.cpp
  quenbase/carried/links.cpp
  quenbase/carried/calendar.cpp
  quenbase/carried/xml.cpp
  quenbase/carried/office.cpp
  quenbase/carried/pdf.cpp
  quenbase/carried/pdf_qpdf.cpp
  quenbase/carried/pdf_text.cpp
  quenbase/carried/picture.cpp
  quenbase/carried/qr.cpp
  quenbase/carried/prepare.cpp
)
target_include_directories(quenbase_carried PUBLIC ${CMAKE_SOURCE_DIR})
# qpdf's handles as std::shared_ptr, without its transitional wrapper. The unit
# on qpdf is C++17: clang reads qpdf 11's JSON.hh as C++17 only (see pdf_p.hpp).
target_compile_definitions(quenbase_carried PRIVATE POINTERHOLDER_TRANSITION=4)
set_source_files_properties(quenbase/carried/pdf_qpdf.cpp PROPERTIES COMPILE_OPTIONS -std=c++17)
target_link_libraries(quenbase_carried PRIVATE quenbase_text PkgConfig::QPDF PkgConfig::MINIZIP PkgConfig::EXPAT
  PkgConfig::LIBPNG PkgConfig::LIBJPEG PkgConfig::ZXING GIF::GIF)
quendry_fuzzed_library(quenbase_carried)

add_executable(test_carried tests/test_carried.cpp)
find_package(ZLIB REQUIRED)
target_link_libraries(test_carried PRIVATE quenbase_carried ZLIB::ZLIB PkgConfig::SECCOMP GTest::gtest_main)
target_compile_definitions(test_carried PRIVATE
  QUENDRY_CARRIED_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/carried")
gtest_discover_tests(test_carried)

# The codes the picture reader must find, drawn and written by the libraries here.
add_executable(test_carried_qr_found tests/test_carried_qr_found.cpp)
target_link_libraries(test_carried_qr_found PRIVATE quenbase_carried PkgConfig::LIBPNG PkgConfig::LIBJPEG PkgConfig::ZXING
  GIF::GIF GTest::gtest_main)
gtest_discover_tests(test_carried_qr_found)

if(QUENDRY_BENCH)
  add_executable(bench_carried bench/bench_carried.cpp)
  target_link_libraries(bench_carried PRIVATE quenbase_carried ZLIB::ZLIB benchmark::benchmark)
  quendry_benchmark(bench_carried)
endif()

if(QUENDRY_FUZZ)
  foreach(reader pdf office calendar qr)
    quendry_fuzz_target(fuzz_carried_${reader} fuzz/fuzz_carried_${reader}.cpp quenbase_carried quenbase_text)
  endforeach()
endif()
