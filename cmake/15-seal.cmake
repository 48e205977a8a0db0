# Sealing the processes that read message bytes: no_new_privs, seccomp-bpf, Landlock.
add_library(quenbase_seal STATIC quenbase/seal.cpp)
target_include_directories(quenbase_seal PUBLIC ${CMAKE_SOURCE_DIR})
