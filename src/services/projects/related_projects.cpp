/*
 * Keeps the directional links between projects: lists them, adds one after checks, and removes
 * one. All three entry points refuse a context without a database, then work through the main
 * database lock. Adding takes that lock twice, once to check and once to insert, and resolves the
 * related project's folder between the two holds, because that lookup takes the same lock itself.
 * A successful add or remove rebuilds the session digest before its lock is released. The list an
 * add answers is read afresh by the listing function once the link is stored.
 */
#include "services/projects/related_projects.hpp"

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/project_digest.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/related_projects.hpp"
#include "db/queries/sync_ops.hpp"
#include "integrations/digest/digest_writer.hpp"
#include "util/text.hpp"

namespace kestrune::services::projects {

namespace {

// The add has two labels because it takes the lock twice, so its checking hold and its inserting
// hold can be told apart.
constexpr const char* kAddHolder = "related_projects::add_related_project";
constexpr const char* kInsertHolder = "related_projects::add_related_project insert";
constexpr const char* kRemoveHolder = "related_projects::remove_related_project";
constexpr const char* kListHolder = "related_projects::resolved_links";

AppError main_db_closed() { return AppError::unavailable("the main database is not open"); }

RelatedProjectError plain(AppError error) { return RelatedProjectError{std::move(error), std::nullopt}; }

// The duplicate test comes first: re-adding a link to a full list is a conflict, not the limit.
RelatedResult<void> check_new_link(db::Connection& main, const std::string& project_id, const std::string& related_id) {
    auto linked = db::queries::projects_linked(main, project_id, related_id);
    if (!linked) return std::unexpected(plain(std::move(linked.error())));
    if (*linked) return std::unexpected(plain(AppError::conflict("that project is already a related project")));
    auto count = db::queries::count_related_projects(main, project_id);
    if (!count) return std::unexpected(plain(std::move(count.error())));
    // With four links stored the check passes and the new link becomes the fifth; with five stored
    // it is refused.
    if (*count >= kMaxRelatedProjects) {
        return std::unexpected(RelatedProjectError{
            AppError::invalid(fmt::format("A project can have at most {} related projects", kMaxRelatedProjects)),
            kRelatedLimitCode});
    }
    return {};
}

// The checks before the folder lookup; the related project's name on success.
RelatedResult<std::string> checked_before_lookup(db::DbMutex& db, const std::string& project_id,
                                                 const std::string& related_id) {
    // This hold ends when the function returns, which the folder lookup that follows in the caller
    // depends on.
    auto main = db::lock_db(db, kAddHolder);
    if (!main) return std::unexpected(plain(std::move(main.error())));
    // Both projects are read before the two ids are compared, so an unknown project linked to
    // itself gives the read's error and not the self-link one.
    if (auto found = db::queries::read_project(**main, project_id); !found) {
        return std::unexpected(plain(std::move(found.error())));
    }
    auto related = db::queries::read_project(**main, related_id);
    if (!related) return std::unexpected(plain(std::move(related.error())));
    if (related_id == project_id) {
        return std::unexpected(plain(AppError::invalid("a project cannot be related to itself")));
    }
    if (auto checked = check_new_link(**main, project_id, related_id); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // Only the name leaves the lock; the caller needs it for the message about a missing
    // repository.
    return std::move(related->name);
}

// Second half of an add, under a fresh hold of the lock. The repeated check and the insert share
// one transaction, and the commit is reached only when both succeed.
RelatedResult<void> insert_checked(const RelatedContext& context, const std::string& project_id,
                                   const std::string& related_id) {
    auto main = db::lock_db(*context.db, kInsertHolder);
    if (!main) return std::unexpected(plain(std::move(main.error())));
    auto transaction = db::queries::ApplyTransaction::begin(**main);
    if (!transaction) return std::unexpected(plain(std::move(transaction.error())));
    // Another add may have run while the folder was looked up.
    if (auto checked = check_new_link(**main, project_id, related_id); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    if (auto inserted = db::queries::insert_related_project(**main, project_id, related_id); !inserted) {
        return std::unexpected(plain(std::move(inserted.error())));
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(plain(std::move(committed.error())));
    }
    // Placed after the commit, so a refused or failed insert leaves the digest alone, and still
    // under the lock, so no other holder can change the links between the commit and the rebuild.
    integrations::digest::rebuild_session_digest(**main, context.data_dir, project_id);
    return {};
}

}  // namespace

Result<std::vector<RelatedProjectLink>> list_related_projects(const RelatedContext& context,
                                                              const std::string& project_id) {
    if (!context.db) return fail(main_db_closed());
    // Declared outside the block so that the rows outlive the lock, which is released at the
    // closing brace.
    std::vector<db::queries::RelatedProjectRow> rows;
    {
        auto main = db::lock_db(*context.db, kListHolder);
        if (!main) return fail(main.error());
        if (auto found = db::queries::read_project(**main, project_id); !found) return fail(found.error());
        auto listed = db::queries::related_projects_of(**main, project_id);
        if (!listed) return fail(listed.error());
        rows = std::move(*listed);
    }
    // Each root lookup takes the (not re-entrant) lock itself, so none is held here.
    std::vector<RelatedProjectLink> links;
    for (auto& row : rows) {
        // Two outcomes are kept apart: a failed lookup fails the whole list, while a project with
        // no known folder stays in the list without a path.
        auto root = monitor::resolve_project_root(*context.db, context.registry, row.id);
        if (!root) return fail(root.error());
        std::optional<std::string> path;
        if (*root) path = util::text::to_utf8_lossy((*root)->native());
        links.push_back(RelatedProjectLink{std::move(row.id), std::move(row.name), std::move(path)});
    }
    return links;
}

RelatedResult<std::vector<RelatedProjectLink>> add_related_project(const RelatedContext& context,
                                                                   const std::string& project_id,
                                                                   const std::string& related_id) {
    if (!context.db) return std::unexpected(plain(main_db_closed()));
    // The cheap refusals come first, so the folder is looked up only for a link that could be
    // stored at this moment.
    auto name = checked_before_lookup(*context.db, project_id, related_id);
    if (!name) return std::unexpected(std::move(name.error()));
    auto root = monitor::resolve_project_root(*context.db, context.registry, related_id);
    if (!root) return std::unexpected(plain(std::move(root.error())));
    // The outer result was an error or not; the inner optional says whether a folder is known. An
    // empty one gets its own code, so the page can tell it from other invalid requests.
    if (!*root) {
        return std::unexpected(RelatedProjectError{
            AppError::invalid(fmt::format("Connect a repository to {} first", *name)), kRelatedNoRepoCode});
    }
    monitor::remember_project_root(related_id, **root);
    if (auto inserted = insert_checked(context, project_id, related_id); !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    // The insert's lock is already released here, as listing takes it again. The link is committed
    // by now, so an error from this read does not undo it.
    auto links = list_related_projects(context, project_id);
    if (!links) return std::unexpected(plain(std::move(links.error())));
    return std::move(*links);
}

Result<void> remove_related_project(const RelatedContext& context, const std::string& project_id,
                                    const std::string& related_id) {
    if (!context.db) return fail(main_db_closed());
    // No folder lookup is needed here, so a single hold covers the check, the delete and the
    // digest rebuild.
    auto main = db::lock_db(*context.db, kRemoveHolder);
    if (!main) return fail(main.error());
    if (auto found = db::queries::read_project(**main, project_id); !found) return fail(found.error());
    auto removed = db::queries::delete_related_project(**main, project_id, related_id);
    if (!removed) return fail(removed.error());
    // False means that no link was deleted; returning here skips the digest rebuild, as nothing
    // changed.
    if (!*removed) return fail(AppError::not_found(fmt::format("related project not found: {}", related_id)));
    integrations::digest::rebuild_session_digest(**main, context.data_dir, project_id);
    return {};
}

}  // namespace kestrune::services::projects
