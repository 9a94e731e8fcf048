// Which repository paths hold tests, so readers can leave test-only facts out of the topology.
#pragma once

#include <string_view>

namespace kestrune::context_engine::topology {

// True when a folder on the path (not the file itself) is "test", "tests" or "__tests__"; or the
// file's stem (before its first '.') is "test" or "tests" or ends in "_test" or "_tests"; or the
// file name holds ".test." or ".spec.". Case-sensitive: "Tests/a.rs" is not a test path.
bool is_test_path(std::string_view path);

}  // namespace kestrune::context_engine::topology
