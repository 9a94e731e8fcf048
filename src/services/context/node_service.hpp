// Context nodes as the page manages them: the paged list with each node's source and hidden mark,
// one node, and create, update and delete through the local-write road (role check on a shared
// project, operation log, version history, search index), so that members of a shared project
// receive every change.
//
// Input checks run before any lock, in this order: name (not empty, at most 255 bytes), content
// (at most 50000 bytes), type, scope level; then the content sanitiser (Blocked refuses with
// ContentBlocked, Suspicious is stored unchanged with one WARN). Under the lock, the project of a
// new node must exist (NotFound "project not found: <id>"), and a phase or task named by the
// request must exist (NotFound "phase not found: <id>") and belong to the node's project (Invalid
// "invalid phase_id: phase belongs to another project"). An agent's name, scope name and content
// (actor "agent": a write without the page's capability) refuse control and bidi characters
// ("content contains a disallowed character U+202E") and are stored redacted, first of all
// (utterance_scan/agent_text.hpp); the page's are stored as typed. An update changes only what it names,
// never `updated_at`, and records nothing when
// nothing differs. Every operation holds the main database lock under `holder` from its first
// read to the read-back. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/context_nodes.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::context {

using db::queries::ContextNode;

inline constexpr std::size_t kMaxNodeNameBytes = 255;
inline constexpr std::size_t kMaxNodeContentBytes = 50000;

struct ContextNodeListItem {
    ContextNode node;
    std::string source;  // "spec", "architecture", "imported" or "user"
    bool agent_hidden = false;
};

struct ContextNodePage {
    std::vector<ContextNodeListItem> data;  // newest `created_at` first
    std::optional<std::string> next_cursor;  // `created_at` of the last item when more follow
    bool has_more = false;
};

struct ContextNodeCreate {
    std::string project_id;
    std::string name;
    std::string type;
    std::string scope_level;
    std::optional<std::string> scope_name;  // "" when none
    std::string content;
    std::optional<std::string> phase_id;
    std::optional<std::string> task_id;
};

// Absent members keep the stored value; `phase_id`/`task_id` given as an empty inner value clear.
struct ContextNodeUpdate {
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::string> scope_level;
    std::optional<std::string> scope_name;
    std::optional<std::string> content;
    std::optional<bool> active;
    std::optional<std::optional<std::string>> phase_id;
    std::optional<std::optional<std::string>> task_id;
};

class ContextNodeService {
public:
    // `db` may be null (every operation then fails Unavailable).
    ContextNodeService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road);

    // Active and inactive nodes; `page_size` rows at most. An unknown project gives an empty page.
    Result<ContextNodePage> list(const char* holder, const std::string& project_id, std::uint32_t page_size,
                                 const std::optional<std::string>& after) const;
    Result<ContextNode> get(const char* holder, const std::string& id) const;
    Result<ContextNode> create(const char* holder, const ContextNodeCreate& node, sync::WriteActor actor) const;
    Result<ContextNode> update(const char* holder, const std::string& id, const ContextNodeUpdate& changes,
                               sync::WriteActor actor) const;
    // The node's mappings, edges and search rows go with it.
    Result<void> remove(const char* holder, const std::string& id, sync::WriteActor actor) const;

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
};

}  // namespace kestrune::services::context
