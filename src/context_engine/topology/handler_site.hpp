// Where a route's handler is defined: the handler path written at the route call followed through
// the route file's `use` declarations and the crate's module map to the first function of that
// name in the module's file. Whatever cannot be followed places the handler at the route call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "context_engine/topology/lexers.hpp"
#include "context_engine/topology/rust_modules.hpp"
#include "context_engine/topology/use_tree.hpp"

namespace kestrune::context_engine::topology {

struct HandlerSite {
    std::string file;
    std::int64_t line = 0;

    bool operator==(const HandlerSite&) const = default;
};

// Function name -> 1-based line of its first definition in one file.
using FunctionLineIndex = std::unordered_map<std::string, std::int64_t>;
// File path -> its index, built the first time the file is needed and kept for one reader call.
using FunctionLineCache = std::unordered_map<std::string, FunctionLineIndex>;
// The text of every ".rs" file of the pass, by path (views of the pass's files).
using PassTexts = std::unordered_map<std::string_view, std::string_view>;

// The names a file's `use` declarations bind, in text order; declarations inside inline module
// bodies are left out. A file that costs the parser far more than its length stops being read
// there and sets `*gave_up`.
std::vector<UseLeaf> file_use_leaves(const LexedSource& lexed, const std::vector<NamedSpan>& inline_mods,
                                     bool* gave_up = nullptr);

// The path bound to `name`; none when nothing binds it or two leaves bind it to different paths.
std::optional<std::string> use_alias_target(const std::vector<UseLeaf>& leaves, std::string_view name);

// The module path and function name a handler path names, read through the leaves.
std::optional<std::pair<std::string, std::string>> handler_target(std::string_view handler, const std::vector<UseLeaf>& leaves);

FunctionLineIndex function_line_index(std::string_view text, bool* gave_up = nullptr);

struct HandlerLookup {
    const std::vector<UseLeaf>& leaves;  // of the route file
    const RustModuleMap& modules;
    const PassTexts& texts;
    FunctionLineCache& cache;
};

// The handler's definition, or (route file, route line) when it cannot be followed.
HandlerSite handler_site(std::string_view handler, std::string_view route_file, std::int64_t route_line,
                         const HandlerLookup& lookup);

}  // namespace kestrune::context_engine::topology
