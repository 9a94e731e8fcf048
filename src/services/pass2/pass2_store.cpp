/*
 * Prices a scan's gaps, loads the plan of a run and records the outcome of each gap. Each function
 * that reaches the database takes the main lock itself and passes errors back to its caller. A gap
 * is settled either by mark_gap_processed alone or by commit_gap_items together with its items;
 * both set `processed_at` through mark_gap, and that column is what a later plan reads to leave
 * the gap out.
 */
#include "services/pass2/pass2_store.hpp"

#include <algorithm>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/repo_connections.hpp"
#include "db/savepoint.hpp"
#include "services/project_import/scope_inference.hpp"

namespace kestrune::services::pass2 {

namespace {

constexpr const char* kEstimateHolder = "pass2_handlers::estimate_pass2";
constexpr const char* kRunHolder = "pass2_handlers::run_pass2";
constexpr std::string_view kTarget = "kestrune_lib::api::handlers::pass2_handlers";
constexpr double kPricePerMillion = 9.0;

// Takes a connection instead of locking, so that commit_gap_items can run it inside its savepoint.
// The NULL condition keeps the first time on a repeated call; a gap already marked, or an unknown
// id, changes no row and still counts as success.
Result<void> mark_gap(db::Connection& connection, const std::string& gap_id) {
    auto updated = connection.execute(
        "UPDATE ingestion_gap SET processed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1 AND processed_at IS NULL",
        gap_id);
    if (!updated) return fail(updated.error());
    return {};
}

}  // namespace

std::int64_t gap_token_budget(std::string_view category) {
    if (category == "doc") return 2000;
    if (category == "architecture") return 4000;
    if (category == "relationship") return 3500;
    // "spec" and "config" end here, and so does "Doc", since the comparison is exact.
    return 3000;
}

double price_tokens(std::int64_t tokens) {
    if (tokens <= 0) return 0.0;
    // For example, 2000 tokens cost 2000 * 9 / 1,000,000 = 0.018 dollars.
    return static_cast<double>(tokens) * kPricePerMillion / 1'000'000.0;
}

Result<Pass2Estimate> estimate_pass2(const std::shared_ptr<db::DbMutex>& db, const std::string& scan_id) {
    std::vector<db::queries::IngestionGap> gaps;
    {
        // The inner block ends the hold before the pricing, which needs only the rows already
        // fetched.
        auto connection = db::lock_db(db, kEstimateHolder);
        if (!connection) return fail(connection.error());
        auto listed = db::queries::list_ingestion_gaps(**connection, scan_id);
        if (!listed) return fail(listed.error());
        gaps = std::move(*listed);
    }
    Pass2Estimate estimate;
    for (auto& gap : gaps) {
        // Read before the category is moved into the estimate below; after that move the gap no
        // longer holds it.
        const std::int64_t tokens = gap_token_budget(gap.category);
        estimate.total_tokens += tokens;
        estimate.gap_estimates.push_back(
            GapEstimate{std::move(gap.id), std::move(gap.category), std::move(gap.description), tokens, price_tokens(tokens)});
    }
    // Priced from the summed tokens, not by adding up rounded gap prices: a doc and an
    // architecture gap make 6000 tokens and 0.054 dollars.
    estimate.estimated_cost_usd = price_tokens(estimate.total_tokens);
    return estimate;
}

Result<Pass2Plan> load_pass2_plan(const std::shared_ptr<db::DbMutex>& db, const std::string& scan_id,
                                  const std::string& project_id) {
    // One hold covers the ownership check, the gaps and the root, so no other holder of the lock
    // can change them in between.
    auto connection = db::lock_db(db, kRunHolder);
    if (!connection) return fail(connection.error());
    Pass2Plan plan;
    auto belongs = db::queries::scan_has_results(**connection, scan_id, project_id);
    if (!belongs) return fail(belongs.error());
    plan.scan_belongs = *belongs;
    // This is a success with an empty plan, so the caller has to look at `scan_belongs` before the
    // other members.
    if (!plan.scan_belongs) return plan;
    auto gaps = db::queries::list_ingestion_gaps(**connection, scan_id);
    if (!gaps) return fail(gaps.error());
    for (auto& gap : *gaps) {
        // Unselected gaps are not counted at all, while selected ones that are done are only
        // counted. A repeated run therefore takes up just what is left.
        if (gap.selected != 1) continue;
        if (gap.processed_at) {
            ++plan.already_processed;
        } else {
            plan.to_run.push_back(std::move(gap));
        }
    }
    auto root = db::queries::first_repo_connection_path(**connection, project_id);
    if (!root) return fail(root.error());
    plan.root = std::move(*root);
    return plan;
}

Result<void> mark_gap_processed(const std::shared_ptr<db::DbMutex>& db, const std::string& gap_id) {
    auto connection = db::lock_db(db, kRunHolder);
    if (!connection) return fail(connection.error());
    return mark_gap(**connection, gap_id);
}

Result<std::uint64_t> commit_gap_items(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                       const std::string& scan_id, const std::string& gap_id,
                                       const std::vector<Pass2Item>& items) {
    auto connection = db::lock_db(db, kRunHolder);
    if (!connection) return fail(connection.error());
    db::Connection& conn = **connection;
    // An empty item list inserts nothing, marks the gap and returns 0.
    return db::in_savepoint(conn, "pass2_gap_items", db::RollbackReport{kTarget, "failed to undo a gap's items"},
                            [&]() -> Result<std::uint64_t> {
                                project_import::ScopeInference scopes(conn, project_id);
                                std::uint64_t created = 0;
                                for (const auto& item : items) {
                                    auto scope = scopes.infer(item.category, item.source_path);
                                    if (!scope) return fail(scope.error());
                                    db::queries::NewIngestionItem row;
                                    row.project_id = project_id;
                                    row.scan_id = scan_id;
                                    row.pass = 2;
                                    row.category = item.category;
                                    row.source_path = item.source_path;
                                    row.title = item.title;
                                    row.content = item.content;
                                    // A model's 85 meant 85 %; the table holds 0..1.
                                    row.confidence = std::clamp(item.confidence, 0.0, 1.0);
                                    row.scope_level = scope->level;
                                    row.scope_name = scope->name;
                                    auto inserted = db::queries::insert_ingestion_item(conn, row);
                                    // Leaving with an error makes the savepoint undo the rows
                                    // inserted so far: if the third of five items fails, the first
                                    // two go as well and the gap stays open for another run.
                                    if (!inserted) return fail(inserted.error());
                                    ++created;
                                }
                                // Marked inside the same savepoint, so a gap never counts as
                                // processed while its items were undone. mark_gap also accepts a
                                // gap that is already marked, so committing a gap only once is up
                                // to the caller.
                                if (auto marked = mark_gap(conn, gap_id); !marked) return fail(marked.error());
                                return created;
                            });
}

}  // namespace kestrune::services::pass2
