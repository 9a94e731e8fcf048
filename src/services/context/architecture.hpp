// The project's architecture document: the content of its architecture overview node (the node
// named "__kestrune_architecture_overview" at project scope with an empty scope name, whatever its
// type and active flag). The page reads and replaces it; agents read it.
//
// An agent's content (actor "agent") is refused for control and bidi characters and stored
// redacted, before anything else (utterance_scan/agent_text.hpp); the page's is stored as typed.
// Replacing runs the content sanitiser before any lock (Blocked refuses with ContentBlocked;
// Suspicious is stored with one WARN), then, under the main lock, creates the node (type "spec")
// on first use or changes its content alone through the local-write road: the node's `updated_at`
// never moves, and content equal to the stored one records nothing. A read of an unknown project
// answers the empty document; a first write to one is NotFound "project not found: <id>". Safe to
// call from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::context {

struct ArchitectureDoc {
    std::string content;                    // "" without the node
    std::optional<std::string> updated_at;  // none without the node
    bool operator==(const ArchitectureDoc&) const = default;
};

class ArchitectureService {
public:
    ArchitectureService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road);

    Result<ArchitectureDoc> get(const char* holder, const std::string& project_id) const;
    // The document as stored after the write; NotFound "project not found: <id>" for an unknown
    // project.
    Result<ArchitectureDoc> put(const char* holder, const std::string& project_id, const std::string& content,
                                sync::WriteActor actor) const;

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
};

}  // namespace kestrune::services::context
