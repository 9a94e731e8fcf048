// Test support: a file's exact bytes, for tests that compare what the program wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrune::testing {

// The whole file as it is on disk; empty when it cannot be opened. Read through the stream buffer
// in blocks: a character-by-character iterator, compiled at the tests' -O0, took a fifth of an
// end-to-end test binary's own CPU time on the trees it compares.
inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

}  // namespace kestrune::testing
