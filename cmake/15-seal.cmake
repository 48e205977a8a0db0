# Sealing the processes that read message bytes: no_new_privs, seccomp-bpf, Landlock.
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
add_library(quenbase_seal STATIC
  quenbase/seal.cpp
  quenbase/seal/allowlist.cpp
  quenbase/seal/landlock.cpp)
target_include_directories(quenbase_seal PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quenbase_seal PRIVATE PkgConfig::SECCOMP)
# Landlock's raw calls, which only the seal's own sources include, by their bare names.
target_include_directories(quenbase_seal PRIVATE ${CMAKE_SOURCE_DIR}/quenbase/seal)
# The AddressSanitizer build's runtime needs a little more than the seal allows
# (see seal.cpp and seal/allowlist.cpp); the definition is visible to the seal's
# tests too, which expect what the build gives. ThreadSanitizer works under the
# seal as it is.
if(QUENDRY_SANITIZE)
  target_compile_definitions(quenbase_seal PUBLIC QUENBASE_SEAL_FOR_SANITIZERS)
endif()
