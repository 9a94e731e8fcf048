/*
 * Lists, looks up and changes vocabulary entries, where a row without a project is global and
 * visible to every project. Readers that take a project see its rows and the global ones together.
 * Single-row writes are one statement each; the reset of the built-in entries takes several steps
 * and so runs inside a savepoint. Whether a pair is free is a separate question, which the insert
 * and the update here do not ask themselves.
 */
#include "db/queries/taxonomy.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "db/savepoint.hpp"
#include "db/schema/foreign_steps.hpp"

namespace kestrune::db::queries {

namespace {

// next_taxonomy_entry_row reads these columns by position, so both must change together.
#define KESTRUNE_TAXONOMY_COLUMNS \
    "SELECT id, project_id, canonical, synonym, domain, source, active, created_at FROM taxonomy_entry"
#define KESTRUNE_TAXONOMY_ORDER " ORDER BY canonical, synonym, id"

constexpr std::string_view kGlobal = KESTRUNE_TAXONOMY_COLUMNS " WHERE project_id IS NULL" KESTRUNE_TAXONOMY_ORDER;
constexpr std::string_view kGlobalInDomain =
    KESTRUNE_TAXONOMY_COLUMNS " WHERE project_id IS NULL AND domain = ?1" KESTRUNE_TAXONOMY_ORDER;
constexpr std::string_view kProject =
    KESTRUNE_TAXONOMY_COLUMNS " WHERE (project_id = ?1 OR project_id IS NULL)" KESTRUNE_TAXONOMY_ORDER;
// Without the parentheses AND would bind tighter than OR, and the domain filter would reach only
// the global rows.
constexpr std::string_view kProjectInDomain = KESTRUNE_TAXONOMY_COLUMNS
    " WHERE (project_id = ?1 OR project_id IS NULL) AND domain = ?2" KESTRUNE_TAXONOMY_ORDER;
constexpr std::string_view kOne = KESTRUNE_TAXONOMY_COLUMNS " WHERE id = ?1";
#undef KESTRUNE_TAXONOMY_COLUMNS
#undef KESTRUNE_TAXONOMY_ORDER

// te1 finds the canonical terms of the given synonym, te2 collects the synonyms of those terms.
// With (authentication, auth) and (authentication, login) stored and active, "auth" gives auth and
// login; the canonical word itself appears only if it is also stored as a synonym.
constexpr std::string_view kSynonymsOf =
    "SELECT DISTINCT te2.synonym FROM taxonomy_entry te1 JOIN taxonomy_entry te2 ON te1.canonical = te2.canonical "
    "WHERE te1.synonym = ?1 AND te1.active = 1 AND te2.active = 1 AND (te1.project_id = ?2 OR te1.project_id IS NULL) "
    "AND (te2.project_id = ?2 OR te2.project_id IS NULL) ORDER BY CASE WHEN te2.project_id = ?2 THEN 0 ELSE 1 END";
// `project_id IS NULL` is 0 for a project's row and 1 for a global one, so the project's row sorts
// first. Rows without a domain are left out beforehand, so a project's row without one does not
// hide a global domain.
constexpr std::string_view kDomainOfSynonym =
    "SELECT domain FROM taxonomy_entry WHERE synonym = ?1 AND active = 1 AND domain IS NOT NULL "
    "AND (project_id = ?2 OR project_id IS NULL) ORDER BY project_id IS NULL, created_at, id LIMIT 1";
// NULL never equals NULL in SQL, so both sides swap it for a marker that lets global entries match
// each other. ?4 lets an entry keep its own pair when it is checked again.
constexpr std::string_view kPairTaken =
    "SELECT 1 FROM taxonomy_entry WHERE COALESCE(project_id, '__global__') = COALESCE(?1, '__global__') "
    "AND canonical = ?2 AND synonym = ?3 AND id != ?4 LIMIT 1";
constexpr std::string_view kInsertGlobal =
    "INSERT INTO taxonomy_entry (id, project_id, canonical, synonym, domain, source) VALUES (?1, NULL, ?2, ?3, ?4, ?5)";
// The project, source and creation time are not touched, so an edit cannot move an entry between
// scopes.
constexpr std::string_view kUpdate =
    "UPDATE taxonomy_entry SET canonical = ?1, synonym = ?2, domain = ?3, active = ?4 WHERE id = ?5";
constexpr std::string_view kDelete = "DELETE FROM taxonomy_entry WHERE id = ?1";
constexpr std::string_view kDeleteSystem = "DELETE FROM taxonomy_entry WHERE source = 'system'";
constexpr std::string_view kCountSystem = "SELECT COUNT(*) FROM taxonomy_entry WHERE source = 'system'";

rows::StepOutcome<TaxonomyEntry, AppError> next_taxonomy_entry_row(Statement& statement) {
    return rows::step_wrapped<TaxonomyEntry>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // Filled in member order; the stored number for active becomes true for anything but 0.
        TaxonomyEntry item{r.text(0),          r.optional_text(1), r.text(2),   r.text(3),
                           r.optional_text(4), r.text(5),          r.integer(6) != 0, r.text(7)};
        return r.finish(std::move(item));
    });
}

Result<std::int64_t> count_system(Connection& connection) {
    auto value = connection.query_value(kCountSystem);
    if (!value) return fail(value.error());
    return *value && std::holds_alternative<std::int64_t>(**value) ? std::get<std::int64_t>(**value) : 0;
}

}  // namespace

Result<std::vector<TaxonomyEntry>> list_taxonomy_entries(Connection& connection,
                                                         const std::optional<std::string>& project_id,
                                                         const std::optional<std::string>& domain) {
    // The case with both filters must come first, or the test for the project alone would take it
    // and drop the domain.
    if (project_id && domain) return rows::select_rows(connection, kProjectInDomain, next_taxonomy_entry_row, *project_id, *domain);
    if (project_id) return rows::select_rows(connection, kProject, next_taxonomy_entry_row, *project_id);
    if (domain) return rows::select_rows(connection, kGlobalInDomain, next_taxonomy_entry_row, *domain);
    return rows::select_rows(connection, kGlobal, next_taxonomy_entry_row);
}

Result<std::optional<TaxonomyEntry>> get_taxonomy_entry(Connection& connection, const std::string& id) {
    return rows::select_first_row(connection, kOne, next_taxonomy_entry_row, id);
}

Result<std::vector<std::string>> synonyms_of(Connection& connection, const std::string& synonym,
                                             const std::string& project_id) {
    return rows::select_rows(connection, kSynonymsOf, rows::next_text_row_wrapped, synonym, project_id);
}

Result<std::optional<std::string>> domain_of_synonym(Connection& connection, const std::string& term,
                                                     const std::string& project_id) {
    auto value = connection.query_value(kDomainOfSynonym, term, project_id);
    if (!value) return fail(value.error());
    const auto* domain = *value ? std::get_if<std::string>(&**value) : nullptr;
    if (domain == nullptr) return std::optional<std::string>{};
    return std::optional<std::string>{*domain};
}

Result<bool> taxonomy_pair_taken(Connection& connection, const std::optional<std::string>& project_id,
                                 const std::string& canonical, const std::string& synonym,
                                 const std::string& except_id) {
    auto found = connection.query_value(kPairTaken, project_id, canonical, synonym, except_id);
    if (!found) return fail(found.error());
    return found->has_value();
}

Result<void> insert_global_taxonomy_entry(Connection& connection, const std::string& id, const std::string& canonical,
                                          const std::string& synonym, const std::optional<std::string>& domain,
                                          const std::string& source) {
    auto inserted = connection.execute(kInsertGlobal, id, canonical, synonym, domain, source);
    if (!inserted) return fail(inserted.error());
    return {};
}

// The number of changed rows is not looked at, so an id without a row succeeds and changes
// nothing.
Result<void> update_taxonomy_entry_row(Connection& connection, const TaxonomyEntry& entry) {
    auto updated = connection.execute(kUpdate, entry.canonical, entry.synonym, entry.domain, entry.active, entry.id);
    if (!updated) return fail(updated.error());
    return {};
}

Result<void> delete_taxonomy_entry_row(Connection& connection, const std::string& id) {
    auto deleted = connection.execute(kDelete, id);
    if (!deleted) return fail(deleted.error());
    // A delete that hits nothing is no SQL error, so the count is what tells an unknown id.
    if (*deleted == 0) return fail(AppError::not_found("taxonomy_entry not found: " + id));
    return {};
}

Result<std::int64_t> reset_taxonomy_defaults(Connection& connection) {
    auto savepoint = Savepoint::begin(connection, "reset_taxonomy_defaults");
    if (!savepoint) return fail(savepoint.error());
    // Both steps run in one lambda, called at once, so that a failed delete and a failed seed meet
    // at the same rollback below.
    auto work = [&]() -> Result<void> {
        if (auto deleted = connection.execute(kDeleteSystem); !deleted) return fail(deleted.error());
        return schema::seed_taxonomy_defaults(connection);
    }();
    // The rollback's own result is dropped so that the caller gets the error that made it
    // necessary.
    if (!work) {
        (void)savepoint->rollback();
        return fail(work.error());
    }
    if (auto released = savepoint->release(); !released) return fail(released.error());
    return count_system(connection);
}

}  // namespace kestrune::db::queries
