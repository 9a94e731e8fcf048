// The lines of the digest's "## Tech Stack" and "## Constraints" sections, built from the
// project's stored tech stack and constraints (JSON). Pure text functions; they never fail.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::integrations::digest {

// Walks manifest entries (elements of a tech stack stored as an array), giving one markdown line
// per entry: "- **<language>**", the framework after " — ", up to four distinct build and test
// commands, and " (<folder of the manifest>)", ending in a line feed. A line equal to one already
// given is not given again.
struct StackLineState {
    std::vector<nlohmann::json> entries;
    std::size_t next = 0;
    std::set<std::string> given;
};

std::optional<std::string> next_stack_line(StackLineState& state);

// The line of one constraint: a string gives "- <string>"; an object with a non-blank
// "constraint" gives "- <constraint>", with " (pattern: <pattern on one line>)" when it has a
// non-blank "pattern". Anything else gives nothing.
std::optional<std::string> constraint_text(const nlohmann::json& constraint);

// The text under "## Tech Stack" (each line ending in a line feed; "_None specified._" for an
// empty, unreadable or scalar value) from the stored JSON text.
std::string tech_stack_text(const std::string& tech_stack_json);

// The text under "## Constraints" from the stored JSON text.
std::string constraints_text(const std::string& constraints_json);

}  // namespace kestrune::integrations::digest
