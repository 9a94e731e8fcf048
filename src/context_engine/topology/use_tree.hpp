// The body of one Rust `use` declaration read into the paths it imports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::context_engine::topology {

struct UseLeaf {
    std::string path;                    // segments joined with "::", e.g. crate::api::users::Handler
    std::optional<std::string> binding;  // the alias, else the last segment; none for a glob or `as _`
};

// `body` is the text between the keyword `use` and the closing ';'. None when it is not a
// well-formed use tree (including one nested deeper than 64 braces).
std::optional<std::vector<UseLeaf>> parse_use_tree(std::string_view body);

}  // namespace kestrune::context_engine::topology
