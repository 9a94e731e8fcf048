// The project map an agent is handed with its context pointers: the project's active context
// nodes as entries (or, when there are too many and no filter narrows them, one group per type
// and scope level), always with the number of hidden nodes among them.
//
// A synchronous read through the caller's connection while it holds the database lock; nothing
// is cached or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::context {

// More visible nodes than this, with no filter given, turn the map into groups.
inline constexpr std::size_t kFullMapMaxEntries = 150;
// Characters of a map entry's summary before it is cut with "…".
inline constexpr std::size_t kMapSummaryChars = 120;

// Exact, case-sensitive comparisons with the node's `type` and `scope_level`.
struct ProjectMapFilter {
    std::optional<std::string> kind;
    std::optional<std::string> scope_level;
};

struct ProjectMapEntry {
    std::string id;
    std::string name;
    std::string kind;
    std::string scope_level;
    std::optional<std::string> summary;
    std::uint64_t approx_tokens = 0;  // characters of the content / 4, rounded up
    std::string updated_at;
    bool operator==(const ProjectMapEntry&) const = default;
};

struct ProjectMapGroup {
    std::string kind;
    std::string scope_level;
    std::uint64_t count = 0;
    std::string filter;  // "kind={}&scope_level={}", the query fragment that lists the group
    bool operator==(const ProjectMapGroup&) const = default;
};

struct ProjectMapFull {
    std::vector<ProjectMapEntry> entries;  // by type, then name (bytes)
    bool operator==(const ProjectMapFull&) const = default;
};
struct ProjectMapGrouped {
    std::vector<ProjectMapGroup> groups;  // by (type, scope level)
    bool operator==(const ProjectMapGrouped&) const = default;
};
using ProjectMapMode = std::variant<ProjectMapFull, ProjectMapGrouped>;

struct ProjectMap {
    ProjectMapMode mode;
    // Hidden nodes among those the filter keeps, counted whether or not they are shown.
    std::uint64_t hidden_count = 0;
};

// The first line of `content` that is not blank (Unicode White_Space trimmed), trimmed, cut to
// `max_chars` characters plus "…" when longer; none when every line is blank.
std::optional<std::string> first_line_summary(std::string_view content, std::size_t max_chars);

// Errors of the node list or the first-mapping read, unchanged; no partial map.
Result<ProjectMap> build_project_map(db::Connection& held, const std::string& project_id,
                                     const ProjectMapFilter& filter, bool include_hidden);

}  // namespace kestrune::services::context
