// The taxonomy_entry table (the project vocabulary): its row, the readers, the direct writes of
// global entries (no project: they belong to no shared record and record no operation) and the
// reset of the built-in vocabulary. A project's entries are written through the local-write road
// (services/taxonomy).
//
// Comparisons are exact (case and blanks count). Constant SQL with bound values only; the caller
// holds the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct TaxonomyEntry {
    std::string id;
    std::optional<std::string> project_id;  // none for the global vocabulary
    std::string canonical;
    std::string synonym;
    std::optional<std::string> domain;
    std::string source;  // "system", "user" or "inferred"
    bool active = true;
    std::string created_at;
    bool operator==(const TaxonomyEntry&) const = default;
};

// Global entries, plus the project's when one is given; only `domain`'s when given. Inactive
// entries too, sorted by canonical term, then synonym, then id.
Result<std::vector<TaxonomyEntry>> list_taxonomy_entries(Connection& connection,
                                                         const std::optional<std::string>& project_id,
                                                         const std::optional<std::string>& domain);

// Every active synonym that shares a canonical term with an active entry of `synonym` (exact
// comparison), among the project's entries and the global ones, the project's own rows first; the
// given synonym itself is among them when it is active. Each text once.
Result<std::vector<std::string>> synonyms_of(Connection& connection, const std::string& synonym,
                                             const std::string& project_id);

// The domain of an active synonym equal to `term` (exact comparison) that has one: the project's
// own entry before a global one, then the oldest. None when no such entry exists.
Result<std::optional<std::string>> domain_of_synonym(Connection& connection, const std::string& term,
                                                     const std::string& project_id);

Result<std::optional<TaxonomyEntry>> get_taxonomy_entry(Connection& connection, const std::string& id);

// Whether an entry other than `except_id` already holds the pair in the scope (a project, or the
// global vocabulary when none).
Result<bool> taxonomy_pair_taken(Connection& connection, const std::optional<std::string>& project_id,
                                 const std::string& canonical, const std::string& synonym,
                                 const std::string& except_id = {});

// A global entry; `active` and `created_at` take the column defaults.
Result<void> insert_global_taxonomy_entry(Connection& connection, const std::string& id, const std::string& canonical,
                                          const std::string& synonym, const std::optional<std::string>& domain,
                                          const std::string& source);

Result<void> update_taxonomy_entry_row(Connection& connection, const TaxonomyEntry& entry);

Result<void> delete_taxonomy_entry_row(Connection& connection, const std::string& id);

// Deletes every entry of source "system" (any project's too) and seeds the built-in vocabulary
// again, in one savepoint: a failure leaves the table as it was. Returns the count of "system"
// entries afterwards.
Result<std::int64_t> reset_taxonomy_defaults(Connection& connection);

}  // namespace kestrune::db::queries
