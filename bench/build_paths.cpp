/*
 * Hands out program paths fixed at compile time by macros, except that an environment variable may
 * replace the program to measure.
 */
#include "build_paths.hpp"

#include <cstdlib>

namespace kestrune::bench {

const char* program_binary() { return KESTRUNE_PROGRAM_BINARY; }

std::string program_to_measure() {
    const char* other = std::getenv("KESTRUNE_BENCH_PROGRAM");
    // A variable that is set but empty counts as unset.
    return other && *other ? other : program_binary();
}

const char* sidecar_stub_binary() { return KESTRUNE_SIDECAR_STUB; }

const char* mcp_server_binary() { return KESTRUNE_MCP_SERVER_BINARY; }

}  // namespace kestrune::bench
