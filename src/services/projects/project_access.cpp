/*
 * Combines two sources, the signed-in account from the registry and the owner from the main
 * database, into a yes or no for each project. The account is read first, then the owner, and
 * `open_to` goes back to the registry only when those two do not settle the matter. The registry's
 * mutex and the main database are used in turn, never one inside the other, and that order has to
 * survive any change. A lookup that fails comes back as an error, distinct from a refusal.
 */
#include "services/projects/project_access.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/entity_projects.hpp"
#include "db/queries/projects.hpp"
#include "db/registry/registry_identity.hpp"
#include "db/registry/registry_queries.hpp"
#include "db/side_reader.hpp"

namespace kestrune::services::projects {

namespace {

constexpr const char* kOwnerHolder = "project::check_project_access";
constexpr const char* kReferenceHolder = "project::check_referenced_projects_access";
constexpr const char* kOpenListHolder = "project::open_project_ids";

// Whatever kind the cause had, the result is Internal. A NotFound raised while resolving
// references can therefore not be mistaken for the unknown project that `check_project_access`
// lets through.
AppError ownership_failure(const AppError& error) {
    return AppError::internal(fmt::format("ownership check: {}", error.to_string()));
}

// True when the registry lists the project for `account`; false without a registry.
Result<bool> registry_lists(const RegistryHandle& registry, const std::string& project_id, const std::string& account) {
    if (!registry) return false;
    auto held = registry->lock();
    if (!held) return fail(AppError::internal(std::string(core::kPoisonedLockText)));
    // The handle can exist while the connection inside it is null. `*held` is the guard, `**held`
    // the owning pointer and `***held` the connection, so this test must come before the query.
    if (!**held) return false;
    auto owned = db::registry::registry_entry_owned_by(***held, project_id, account);
    if (!owned) return fail(ownership_failure(owned.error()));
    return *owned;
}

}  // namespace

namespace {

// An empty account is a valid answer, not a failure: `open_to` then leaves only projects without
// an owner open. A poisoned lock is a failure, so it cannot pass for being signed out.
Result<std::optional<db::registry::SignedInAccount>> signed_in_account(const RegistryHandle& registry) {
    if (!registry) return std::optional<db::registry::SignedInAccount>{};
    auto held = registry->lock();
    if (!held) return fail(AppError::internal(std::string(core::kPoisonedLockText)));
    if (!**held) return std::optional<db::registry::SignedInAccount>{};
    return db::registry::get_signed_in_account(***held);
}

}  // namespace

// Follows the same steps as `signed_in_account` but yields only the user id, with no registry and
// no connection both giving an empty answer.
Result<std::optional<std::string>> signed_in_user_id(const RegistryHandle& registry) {
    if (!registry) return std::optional<std::string>{};
    auto held = registry->lock();
    if (!held) return fail(AppError::internal(std::string(core::kPoisonedLockText)));
    if (!**held) return std::optional<std::string>{};
    return db::registry::get_clerk_user_id(***held);
}

namespace {

using Account = std::optional<db::registry::SignedInAccount>;

// The rule itself, for a project whose owner column is known: every answer of this file comes
// from here, so that a single project's check and the list of open projects never disagree.
Result<bool> open_to(const RegistryHandle& registry, const Account& account, const std::string& project_id,
                     const std::optional<std::string>& owner, const std::optional<std::string>& claimed_account) {
    // A claim may use either of the account's two ids. With nobody signed in no claim matches, so
    // each one has to be found in the registry.
    const auto is_signed_in = [&](const std::string& id) {
        return account && (id == account->user_id || id == account->account_id);
    };
    // The header narrows: it must name the signed-in account or one the registry lists the project for.
    if (claimed_account && !is_signed_in(*claimed_account)) {
        // Being listed only lets the claim continue to the owner rule below; it grants nothing
        // itself. The claim is tested before the owner, so a project without an owner is still
        // refused to a claimed "x" that the registry does not list.
        auto listed = registry_lists(registry, project_id, *claimed_account);
        if (!listed || !*listed) return listed;
    }
    // Ownership is compared with `user_id`, while the registry is asked by `account_id`. For an
    // account with user "u1" and account "a1", owner "u1" opens at once; owner "u2" opens only if
    // the registry lists the project for "a1".
    if (!owner || (account && *owner == account->user_id)) return true;
    if (account) return registry_lists(registry, project_id, account->account_id);
    // An owned project with nobody signed in ends here, even if the claim was listed.
    return false;
}

}  // namespace

Result<void> check_project_access(db::DbMutex& main, db::SideReader* reader, const RegistryHandle& registry,
                                  const std::string& project_id, const std::optional<std::string>& claimed_account) {
    auto account = signed_in_account(registry);
    if (!account) return fail(account.error());

    auto stored = db::read_beside(main, reader, kOwnerHolder,
                                  [&](db::Connection& connection) { return db::queries::project_owner(connection, project_id); });
    if (!stored) {
        // Only a missing row passes. A row with an empty owner is no error and goes on to
        // `open_to`, and other read errors stop the check.
        if (stored.error().kind() == AppError::Kind::NotFound) return {};
        return fail(stored.error());
    }
    const std::optional<std::string> owner = std::move(*stored);

    auto open = open_to(registry, *account, project_id, owner, claimed_account);
    // Two different outcomes: the first is a rule that could not be evaluated, the second a rule
    // that said no. Testing only the first would let refused projects through.
    if (!open) return fail(open.error());
    if (!*open) return fail(AppError::forbidden(kAccessDeniedText));
    return {};
}

Result<std::vector<std::string>> open_project_ids(db::DbMutex& main, const RegistryHandle& registry,
                                                  const std::optional<std::string>& claimed_account) {
    // Read once before the loop, so that the whole list is judged against one account even if the
    // sign-in changes meanwhile.
    auto account = signed_in_account(registry);
    if (!account) return fail(account.error());

    std::vector<db::queries::ProjectOwnerRow> projects;
    {
        auto connection = db::lock_db(main, kOpenListHolder);
        if (!connection) return fail(connection.error());
        auto rows = db::queries::list_project_owners(**connection);
        if (!rows) return fail(ownership_failure(rows.error()));
        // The rows are moved out of the block because the connection's lock ends with it.
        projects = std::move(*rows);
    }

    // The lock is released: the registry's mutex is taken for each project that needs it.
    std::vector<std::string> open_ids;
    for (auto& project : projects) {
        auto open = open_to(registry, *account, project.id, project.owner_id, claimed_account);
        // One failed lookup fails the whole list, so a caller never takes a shortened list for the
        // complete one.
        if (!open) return fail(open.error());
        if (*open) open_ids.push_back(std::move(project.id));
    }
    return open_ids;
}

namespace {

// The distinct projects the references name, in the order first named.
Result<std::vector<std::string>> referenced_projects(db::DbMutex& main, db::SideReader* reader,
                                                     const std::vector<ProjectReference>& references) {
    std::vector<std::string> projects;
    // A linear search keeps the order of first mention: "p2", "p1", "p2" becomes "p2", "p1".
    const auto add = [&projects](std::string id) {
        if (std::find(projects.begin(), projects.end(), id) == projects.end()) projects.push_back(std::move(id));
    };
    // When all references are of kind "project" their ids are already the answer and the database
    // is not read. `kAnyRowKind` differs from "project", so it counts as a row to resolve.
    const bool rows_named = std::any_of(references.begin(), references.end(),
                                        [](const ProjectReference& r) { return r.kind != "project"; });
    if (!rows_named) {
        for (const auto& reference : references) add(reference.id);
        return projects;
    }
    auto resolved = db::read_beside(main, reader, kReferenceHolder, [&](db::Connection& connection) -> Result<void> {
        for (const auto& reference : references) {
            if (reference.kind == kAnyRowKind) {
                // One value may match rows in several projects. All of them are added, so access
                // to just one of them is not enough.
                auto owners = db::queries::projects_of_any_row(connection, reference.id);
                if (!owners) return fail(ownership_failure(owners.error()));
                for (auto& owner : *owners) add(std::move(owner));
                continue;
            }
            // Once the list holds a single row reference, those of kind "project" are resolved
            // here as well.
            auto project = db::queries::project_id_of_entity(connection, reference.kind, reference.id);
            if (!project) return fail(ownership_failure(project.error()));
            if (*project) add(std::move(**project));
        }
        return {};
    });
    if (!resolved) return fail(resolved.error());
    return projects;
}

}  // namespace

Result<void> check_referenced_projects_access(db::DbMutex& main, db::SideReader* reader, const RegistryHandle& registry,
                                              const std::vector<ProjectReference>& references,
                                              const std::optional<std::string>& claimed_account) {
    if (references.empty()) return {};
    auto projects = referenced_projects(main, reader, references);
    if (!projects) return fail(projects.error());
    // Each check takes the registry's mutex and reads the main database in turn, holding neither
    // while it takes the other.
    for (const auto& project_id : *projects) {
        // The first refusal or error ends the loop and is returned unchanged; later projects are
        // not looked at. If no reference resolved to a project, the loop does not run and the
        // request passes.
        if (auto allowed = check_project_access(main, reader, registry, project_id, claimed_account); !allowed) {
            return allowed;
        }
    }
    return {};
}

}  // namespace kestrune::services::projects
