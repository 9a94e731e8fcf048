// What the second pass reads and writes in the main database, each a short hold of the lock
// labelled with the operation ("pass2_handlers::…"): the estimate's gap prices, the run's checks
// and loading, an empty gap's mark, and one answered gap's items with its mark in one savepoint.
// Nothing here is held across a gateway call or a file read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/ingestion_records.hpp"
#include "services/pass2/pass2_parse.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::pass2 {

// Token budget by gap category, byte for byte: doc 2000, architecture 4000, relationship 3500,
// anything else 3000.
std::int64_t gap_token_budget(std::string_view category);
// $9 per million tokens, unrounded; 0 for a count not above 0.
double price_tokens(std::int64_t tokens);

struct GapEstimate {
    std::string gap_id;
    std::string category;
    std::string description;
    std::int64_t tokens = 0;
    double estimated_cost_usd = 0;
};

struct Pass2Estimate {
    std::int64_t total_tokens = 0;
    double estimated_cost_usd = 0;
    std::vector<GapEstimate> gap_estimates;
};

// Every gap of the scan, selected or not; an unknown scan gives none.
Result<Pass2Estimate> estimate_pass2(const std::shared_ptr<db::DbMutex>& db, const std::string& scan_id);

// What a run starts from.
struct Pass2Plan {
    bool scan_belongs = false;
    std::vector<db::queries::IngestionGap> to_run;  // selected, not yet processed, in list order
    std::size_t already_processed = 0;
    std::optional<std::string> root;                // the oldest repository connection's folder
};
Result<Pass2Plan> load_pass2_plan(const std::shared_ptr<db::DbMutex>& db, const std::string& scan_id,
                                  const std::string& project_id);

// Sets the gap's `processed_at` (and `updated_at`) unless it is set already.
Result<void> mark_gap_processed(const std::shared_ptr<db::DbMutex>& db, const std::string& gap_id);

// Inserts the gap's items as pending pass-2 items (scope inferred; confidence kept within 0..1)
// and marks the gap, all or nothing. The number of items inserted.
Result<std::uint64_t> commit_gap_items(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                       const std::string& scan_id, const std::string& gap_id,
                                       const std::vector<Pass2Item>& items);

}  // namespace kestrune::services::pass2
