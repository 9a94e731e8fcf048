/*
 * Reads and edits vocabulary entries, with each write taking one of two ways: an entry with a
 * project goes through the shared road, a global one straight to the query functions. Members are
 * checked first, then the lock is taken, and checks against stored data follow under the same hold
 * as the write, so what they found still stands when the row is written. create and update end by
 * reading the entry back, so both ways return what is stored.
 */
#include "services/taxonomy/taxonomy_service.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "db/row_id.hpp"
#include "util/text.hpp"

namespace kestrune::services::taxonomy {

namespace {

constexpr std::string_view kEntity = "taxonomy_entry";

Result<void> check_not_blank(std::string_view member, const std::string& text) {
    if (!util::text::trim_unicode(text).empty()) return {};
    return fail(AppError::invalid(fmt::format("{} must not be empty", member)));
}

Result<void> check_source(const std::string& source) {
    if (source == "system" || source == "user" || source == "inferred") return {};
    return fail(AppError::invalid(fmt::format("invalid source '{}': must be system, user, or inferred", source)));
}

// Used by create without an id to leave out. update passes the entry's own id, so that its stored
// row does not count as the one holding the pair. Call it under the hold that does the write, or
// another writer could take the pair in between.
Result<void> check_pair_free(db::Connection& held, const std::optional<std::string>& project_id,
                             const std::string& canonical, const std::string& synonym, const std::string& except_id = {}) {
    auto taken = db::queries::taxonomy_pair_taken(held, project_id, canonical, synonym, except_id);
    if (!taken) return fail(taken.error());
    if (!*taken) return {};
    // The ending " in this project" is added only for a project's entry; for a global one the
    // message stops after the synonym.
    return fail(AppError::conflict(fmt::format("taxonomy_entry already exists for canonical '{}' and synonym '{}'{}",
                                               canonical, synonym, project_id ? " in this project" : "")));
}

// A row missing right after its own write is an Internal error, not NotFound, since the caller did
// not ask for a wrong id. `after` only names that write in the message.
Result<TaxonomyEntry> read_back(db::Connection& held, const std::string& id, std::string_view after) {
    auto entry = db::queries::get_taxonomy_entry(held, id);
    if (!entry) return fail(entry.error());
    if (!*entry) return fail(AppError::internal(fmt::format("taxonomy_entry not found after {}: {}", after, id)));
    return std::move(**entry);
}

// An absent value becomes an explicit JSON null, so the key is still present in the row.
nlohmann::json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

TaxonomyService::TaxonomyService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<std::vector<TaxonomyEntry>> TaxonomyService::list(const char* holder, const TaxonomyFilter& filter) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    auto entries = db::queries::list_taxonomy_entries(**connection, filter.project_id, filter.domain);
    // A failed query and a request without a source filter both leave here unchanged. The query
    // takes only project and domain; the source is filtered afterwards on the entries in memory.
    if (!entries || !filter.source) return entries;
    std::erase_if(*entries, [&](const TaxonomyEntry& entry) { return entry.source != *filter.source; });
    return entries;
}

Result<TaxonomyEntry> TaxonomyService::create(const char* holder, const NewTaxonomyEntry& entry,
                                              sync::WriteActor actor) const {
    if (auto ok = check_not_blank("canonical", entry.canonical); !ok) return fail(ok.error());
    if (auto ok = check_not_blank("synonym", entry.synonym); !ok) return fail(ok.error());
    // The default is filled in before the check, so an absent source and a sent "user" take the
    // same path.
    const std::string source = entry.source.value_or("user");
    if (auto ok = check_source(source); !ok) return fail(ok.error());
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // Only a project's entry has a project to look up. Checking it here gives a clear NotFound
    // before the pair is looked at or an id is made.
    if (entry.project_id) {
        auto known = db::queries::project_exists(held, *entry.project_id);
        if (!known) return fail(known.error());
        if (!*known) return fail(AppError::not_found("project not found: " + *entry.project_id));
    }
    if (auto ok = check_pair_free(held, entry.project_id, entry.canonical, entry.synonym); !ok) return fail(ok.error());
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    // A global entry has no project to give the road, so it is inserted directly and `actor` plays
    // no part.
    if (!entry.project_id) {
        if (auto ok = db::queries::insert_global_taxonomy_entry(held, *id, entry.canonical, entry.synonym, entry.domain,
                                                                source);
            !ok) {
            return fail(ok.error());
        }
        return read_back(held, *id, "insert");
    }
    nlohmann::json row{{"id", *id},           {"project_id", *entry.project_id}, {"canonical", entry.canonical},
                       {"synonym", entry.synonym}, {"domain", optional_json(entry.domain)}, {"source", source}};
    auto written = road_->create(held, *entry.project_id, kEntity, std::move(row), actor);
    if (!written) return fail(written.error());
    return read_back(held, *id, "insert");
}

Result<TaxonomyEntry> TaxonomyService::update(const char* holder, const std::string& id, const TaxonomyChanges& changes,
                                              sync::WriteActor actor) const {
    if (changes.canonical) {
        if (auto ok = check_not_blank("canonical", *changes.canonical); !ok) return fail(ok.error());
    }
    if (changes.synonym) {
        if (auto ok = check_not_blank("synonym", *changes.synonym); !ok) return fail(ok.error());
    }
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    auto stored = db::queries::get_taxonomy_entry(held, id);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(AppError::not_found("taxonomy_entry not found: " + id));
    // The entry as it will be after the change, built on a copy so the stored one stays available
    // for the comparison below. The project is not among the changes, so an entry never moves
    // between global and project scope.
    TaxonomyEntry next = **stored;
    if (changes.canonical) next.canonical = *changes.canonical;
    if (changes.synonym) next.synonym = *changes.synonym;
    if (changes.domain) next.domain = *changes.domain;
    if (changes.active) next.active = *changes.active;
    // The pair is tested only when it really changes, so switching `active` or the domain cannot
    // end in a Conflict. The merged values are used: with only a new synonym sent, it is tested
    // together with the stored canonical term.
    if (next.canonical != (*stored)->canonical || next.synonym != (*stored)->synonym) {
        if (auto ok = check_pair_free(held, next.project_id, next.canonical, next.synonym, id); !ok) return fail(ok.error());
    }
    // The direct way writes the whole merged entry, while the road below gets only the members
    // that were sent.
    if (!next.project_id) {
        if (auto ok = db::queries::update_taxonomy_entry_row(held, next); !ok) return fail(ok.error());
        return read_back(held, id, "update");
    }
    // The same row again, this time as the JSON the road takes as its base; the typed entry above
    // served the checks.
    auto base = road_->read_row(held, kEntity, id);
    if (!base) return fail(base.error());
    if (!*base) return fail(AppError::not_found("taxonomy_entry not found: " + id));
    // Members not sent are left out instead of set to null, so the road does not take them for
    // values to write.
    nlohmann::json values = nlohmann::json::object();
    if (changes.canonical) values["canonical"] = *changes.canonical;
    if (changes.synonym) values["synonym"] = *changes.synonym;
    if (changes.domain) values["domain"] = *changes.domain;
    if (changes.active) values["active"] = *changes.active;
    auto written = road_->update(held, *next.project_id, kEntity, id, std::move(values), std::move(**base), actor);
    if (!written) return fail(written.error());
    return read_back(held, id, "update");
}

Result<void> TaxonomyService::remove(const char* holder, const std::string& id, sync::WriteActor actor) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    auto stored = db::queries::get_taxonomy_entry(held, id);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(AppError::not_found("taxonomy_entry not found: " + id));
    // The stored entry decides the way here as well: a global one is deleted directly, and that
    // result is the answer.
    if (!(*stored)->project_id) return db::queries::delete_taxonomy_entry_row(held, id);
    auto written = road_->remove(held, *(*stored)->project_id, kEntity, id, actor);
    if (!written) return fail(written.error());
    return {};
}

// Takes no actor and does not use the road, so no operation is recorded for it.
Result<std::int64_t> TaxonomyService::reset_defaults(const char* holder) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return db::queries::reset_taxonomy_defaults(**connection);
}

}  // namespace kestrune::services::taxonomy
