// The body of one Rust `use` declaration read into the paths it imports.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::context_engine::topology {

struct UseLeaf {
    std::string path;                    // segments joined with "::", e.g. crate::api::users::Handler
    std::optional<std::string> binding;  // the alias, else the last segment; none for a glob or `as _`
};

// `body` is the text between the keyword `use` and the closing ';'; the leaves are none when it is
// not a well-formed use tree (including one nested deeper than 64 braces).
//
// The parse with what it cost: the parser reads the body from the left and stops at the first
// token that settles the answer, so a refused body is usually read only in part. `cost` counts
// the bytes read plus the bytes of the leaf paths written (a long prefix shared by many leaves is
// written once per leaf). When the cost would pass `budget` the parse stops there with no leaves
// and `gave_up` set. Readers that parse many overlapping bodies of one file pay from that file's
// allowance this way.
struct UseTreeRead {
    std::optional<std::vector<UseLeaf>> leaves;
    std::size_t cost = 0;
    bool gave_up = false;
};
UseTreeRead read_use_tree(std::string_view body, std::size_t budget);

}  // namespace kestrune::context_engine::topology
