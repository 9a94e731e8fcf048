// MCP over standard input and output, for an agent that runs the server itself: one JSON-RPC
// message (or batch) per line in, one answer per line out, nothing else ever written to standard
// output (the log goes to standard error). One implicit session whose bearer is the project token
// of the environment. Returns when standard input ends.
#pragma once

#include <string>

namespace kestrune::mcp_server {

class Protocol;
class ActivityReporter;

// Serves until end of input on descriptors `in` and `out`.
void serve_stdio(Protocol& protocol, const std::string& bearer, ActivityReporter* reporter, int in = 0, int out = 1);

}  // namespace kestrune::mcp_server
