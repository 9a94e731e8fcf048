// The project ground-truth digest: the markdown orientation every new agent session of a connected
// project starts with. A title, a pointer to the MCP tools that hold the full records, a stale
// spec map warning, the goal, the tech stack, the constraints, the related projects, the
// architecture overview (capped at 1500 characters) and as many binding decisions as fit, then a
// fixed closing text. Limits count Unicode code points; the decisions fill only the room left
// under 8192 characters, so the digest stays within 8192 unless the parts before the decisions
// are longer on their own (they are never cut).
//
// Built from scratch each time; it reads the database through the caller's connection (the caller
// holds the lock) and writes nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::integrations::digest {

inline constexpr std::size_t kDigestLimit = 8192;

struct RelatedProject {
    std::string id;
    std::string name;
    std::optional<std::string> folder;  // none: unknown on this machine
};

struct DigestDecision {
    std::string decision;
    std::string rationale;
    std::string forbids;  // stored JSON text
};

// Everything the digest shows, as read from the database.
// The ticket the project's agents serve now.
struct DigestTicket {
    std::string id;
    std::string name;
};

struct DigestInputs {
    std::string name;
    std::string goal_statement;
    std::string tech_stack;   // stored JSON text
    std::string constraints;  // stored JSON text
    std::optional<std::string> stale_warning;
    std::vector<RelatedProject> related;
    std::optional<std::string> architecture_overview;
    std::vector<DigestDecision> decisions;  // newest first, at most 200
    std::optional<DigestTicket> active_ticket{};
};

// Characters a reader cannot see (util/unseen_chars.hpp) are left out of the text.
std::string render_project_digest(const DigestInputs& inputs);

// Reads the inputs and renders. Fails with the error of the project read (NotFound "project not
// found: <id>" for an unknown id), the spec map read, the architecture overview read or the
// decisions read; a failed read of the related projects only leaves their section out (logged).
Result<std::string> build_project_digest(db::Connection& connection, const std::string& project_id);

}  // namespace kestrune::integrations::digest
