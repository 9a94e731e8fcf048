// Where this build put the programs that the benchmarks start.
//
// All are absolute paths, different in every clone. Only build_paths.cpp is compiled with them,
// so every other benchmark unit's command line is the same in every clone (ccache hits across
// clones) and carries no per-file definitions (the files that start programs share batches).
#pragma once

#include <string>

namespace kestrune::bench {

// The `kestrune` program this build made.
const char* program_binary();
// The program this build made, or the one KESTRUNE_BENCH_PROGRAM names.
std::string program_to_measure();
// The MCP server stand-in (tests/stubs/sidecar_stub.cpp), for KESTRUNE_SIDECAR_BINARY.
const char* sidecar_stub_binary();
// The staged MCP server, `kestrune-mcp-server`.
const char* mcp_server_binary();

}  // namespace kestrune::bench
