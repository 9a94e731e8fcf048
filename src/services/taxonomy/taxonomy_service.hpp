// The project vocabulary (taxonomy) as the page reads and edits it: lists, creating, changing and
// deleting an entry, and putting the built-in vocabulary back.
//
// A project's entry belongs to its shared record and is written through the local-write road
// (role check on a shared project, operation log, version history); a global entry (no project)
// is written directly and records no operation. Entries announce nothing to the page's
// `entities-changed`.
//
// Checks that need no stored data run before any lock; each operation then holds the main
// database lock under `holder`. Errors carry their kind: Invalid for a refused member, NotFound
// for an unknown entry or project, Conflict when the scope already holds the canonical term and
// synonym, the road's refusals, the database's own error otherwise. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/taxonomy.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::taxonomy {

using db::queries::TaxonomyEntry;

struct TaxonomyFilter {
    std::optional<std::string> project_id;  // the project's entries with the global ones
    std::optional<std::string> domain;
    std::optional<std::string> source;  // compared exactly
};

// Texts are stored as sent; only the emptiness test trims.
struct NewTaxonomyEntry {
    std::optional<std::string> project_id;
    std::string canonical;
    std::string synonym;
    std::optional<std::string> domain;
    std::optional<std::string> source;  // "user" when absent
};

// An absent member keeps its stored value (so a domain cannot be cleared here).
struct TaxonomyChanges {
    std::optional<std::string> canonical;
    std::optional<std::string> synonym;
    std::optional<std::string> domain;
    std::optional<bool> active;
};

class TaxonomyService {
public:
    // `db` may be null (every operation then fails Unavailable).
    TaxonomyService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road);

    Result<std::vector<TaxonomyEntry>> list(const char* holder, const TaxonomyFilter& filter) const;
    Result<TaxonomyEntry> create(const char* holder, const NewTaxonomyEntry& entry, sync::WriteActor actor) const;
    Result<TaxonomyEntry> update(const char* holder, const std::string& id, const TaxonomyChanges& changes,
                                 sync::WriteActor actor) const;
    Result<void> remove(const char* holder, const std::string& id, sync::WriteActor actor) const;
    // Every "system" entry removed and the built-in vocabulary written again, all or nothing;
    // returns how many "system" entries there are afterwards (199 when no user entry holds a
    // built-in pair). Not synced: each device seeds its own.
    Result<std::int64_t> reset_defaults(const char* holder) const;

private:
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;
};

}  // namespace kestrune::services::taxonomy
