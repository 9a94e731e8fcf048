// A project's decision log as the page and agents read and change it: pages newest first, one
// decision, and logging, editing and deleting a decision through the local-write road (role
// check on a shared project, operation log, version history). Decisions announce nothing to the
// page's `entities-changed`.
//
// Two callers log decisions: the page (`Author::Page`: `made_by` "user" unless given) and agents
// through their project token (`Author::Agent`: `made_by` "agent" unless given, "user" refused, a
// task must be one of the token's project; the agent's own name is checked by the caller with the
// agent-text check of the API's field checks). An unknown project or task is NotFound, never a
// constraint failure. An agent's texts (logged as `Author::Agent` or by the actor "agent") refuse
// control and bidi characters ("rationale contains a disallowed character U+0007") and are stored
// redacted (utterance_scan/agent_text.hpp); the page's are stored as typed. The size limits hold
// for the stored texts.
//
// Every check that needs no stored data runs before any lock. Each operation then holds the main
// database lock under `holder` (static text, "decision::create_decision_inner"). Errors carry
// their kind: Invalid for a refused member, NotFound, the road's "read-only:"/"maintainer-only:"
// refusals, the database's own error otherwise. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/decisions.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::decisions {

using db::queries::Decision;

struct DecisionPage {
    std::vector<Decision> data;              // newest first
    std::optional<std::string> next_cursor;  // set when more decisions follow
    bool has_more = false;
};

enum class Author { Page, Agent };

struct NewDecision {
    std::string project_id;
    std::optional<std::string> task_id;
    std::string decision;  // at most 10000 bytes
    std::string rationale;  // at most 50000 bytes
    std::optional<std::string> alternatives_considered;  // at most 50000 bytes; "" when absent
    std::optional<std::string> made_by;                  // "user" or "agent"
    std::optional<std::string> agent_name;
};

// The members an edit asks for; an absent one keeps its stored value. `forbids` must be the text
// of a JSON array of strings and is stored exactly as sent.
struct DecisionChanges {
    std::optional<std::string> decision;
    std::optional<std::string> rationale;
    std::optional<std::string> alternatives_considered;
    std::optional<std::string> forbids;
};

class DecisionService {
public:
    // `db` may be null (every operation then fails Unavailable).
    DecisionService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road);

    // `page_size` decisions (1 to 500) after the page whose `next_cursor` is `after`
    // (services/plan/page_cursors.hpp). An unknown project gives an empty page.
    Result<DecisionPage> list(const char* holder, const std::string& project_id, std::uint32_t page_size,
                              const std::optional<std::string>& after) const;
    // NotFound "decision not found: <id>".
    Result<Decision> get(const char* holder, const std::string& id) const;

    Result<Decision> create(const char* holder, const NewDecision& decision, Author author,
                            sync::WriteActor actor) const;
    // An edit that changes nothing records nothing and answers the stored decision.
    Result<Decision> update(const char* holder, const std::string& id, const DecisionChanges& changes,
                            sync::WriteActor actor) const;
    Result<void> remove(const char* holder, const std::string& id, sync::WriteActor actor) const;

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
};

}  // namespace kestrune::services::decisions
