// The corpus of real mail beside the checkout, for the tests and benchmarks that
// must hold on messages nobody on the project wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// The folder of the corpus, as configured (whether or not it is there).
std::filesystem::path corpus_root();

// Every message file of the corpus (its README left out), in sorted path order so
// that every machine walks them alike; empty when there is no corpus.
std::vector<std::filesystem::path> corpus_files();

// The bytes of `file`, as they are.
std::string file_bytes(const std::filesystem::path& file);

}  // namespace test_support
