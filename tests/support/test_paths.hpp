// Where the tests find the programs they start and the checkout their fixtures live in.
//
// All are absolute paths, different in every clone. Only test_paths.cpp is compiled with them,
// so every other test unit's command line is the same in every clone (ccache hits across clones)
// and carries no per-file definitions (test files can share unity batches and the test PCH).
#pragma once

#include <filesystem>

namespace kestrune::testing {

// The `kestrune` program this build made.
const std::filesystem::path& kestrune_binary();
// The MCP server stand-in (tests/stubs/sidecar_stub.cpp), for KESTRUNE_SIDECAR_BINARY.
const std::filesystem::path& sidecar_stub_binary();
// The root of the checkout the tests were built from.
const std::filesystem::path& source_dir();

}  // namespace kestrune::testing
