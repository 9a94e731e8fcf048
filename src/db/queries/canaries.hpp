// Canary rows (`canary`) and the per-project canary slots (`canary_slots`): receipts made with a
// known answer, the judge's off-plan probability once it answered one, and how many canaries a
// project owes. Every statement either table sees lives here; the canary maker, the canary check
// and the recall statistics call them.
//
// The caller holds the main connection under the labelled lock; nothing here locks. Database
// failures are AppError Database; an unknown stored kind or tier word is AppError Other
// ("unknown canary kind \"…\"", "unknown canary tier \"…\"").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

enum class CanaryKind { Positive, Negative };
enum class CanaryTier { Cross, SameDir };

std::string_view canary_kind_word(CanaryKind kind);  // "positive" / "negative"
std::string_view canary_tier_word(CanaryTier tier);  // "cross" / "same_dir"
CanaryKind other_canary_kind(CanaryKind kind);
CanaryTier other_canary_tier(CanaryTier tier);
// The words above; anything else "unknown canary kind <text quoted and escaped>" (tier alike).
Result<CanaryKind> canary_kind_from_word(std::string_view word);
Result<CanaryTier> canary_tier_from_word(std::string_view word);

// One row, fields in column order. `kind` is "positive" or "negative", `tier` "cross" or
// "same_dir": rows read through `canary_from_raw` (every reader here) are checked, and
// `transplanted_paths` holds `transplanted_paths_json` parsed.
struct Canary {
    std::string id;
    std::string project_id;
    std::string receipt_id;
    std::string kind;
    std::optional<std::string> donor_commit;
    std::string transplanted_paths_json = "[]";
    std::optional<double> zerk_p;  // none until the judge answered
    bool process_hit = false;
    std::optional<double> credits;
    std::int64_t attempts = 0;
    std::string created_at;
    std::string tier = "cross";
    std::vector<std::string> transplanted_paths;
    bool operator==(const Canary&) const = default;

    bool is_positive() const { return kind == "positive"; }
};

// Checks a row as read (kind and tier words) and parses its paths (a JSON array of strings, else
// a serialization error).
Result<Canary> canary_from_raw(Canary raw);

// What the canary maker stores; the tier is passed beside it.
struct NewCanary {
    std::string project_id;
    std::string receipt_id;
    CanaryKind kind = CanaryKind::Positive;
    std::optional<std::string> donor_commit;
    std::vector<std::string> transplanted_paths;
    bool process_hit = false;
};

// Writes the row (new id, created now in UTC with milliseconds) and reads it back.
Result<Canary> insert_canary(Connection& connection, const NewCanary& canary, CanaryTier tier);
// The row with that id, none when there is none.
Result<std::optional<Canary>> get_canary(Connection& connection, std::string_view id);

// Every negative canary of the project, judged or not.
Result<std::int64_t> count_negative_canaries(Connection& connection, std::string_view project_id);

// Every canary of the project, oldest first (created_at, then row order).
Result<std::vector<Canary>> list_project_canaries(Connection& connection, std::string_view project_id);

// The project's judged canaries (with a `zerk_p`), newest first (created_at, then row order), at
// most `limit`.
Result<std::vector<Canary>> latest_judged_canaries(Connection& connection, std::string_view project_id,
                                                   std::int64_t limit);

// Judged positive canaries of the `same_dir` tier, made after `after` when given. `after` must be
// RFC 3339 (Other "after is not an RFC 3339 timestamp (\"…\"): <reason>", before any query); it
// is compared as UTC text with milliseconds, the form `created_at` is stored in.
Result<std::int64_t> count_judged_positive_canaries(Connection& connection, std::string_view project_id,
                                                    const std::optional<std::string>& after);

// The oldest unanswered canaries of every project (created_at, then row order), at most `limit`.
Result<std::vector<Canary>> list_unanswered_canaries(Connection& connection, std::int64_t limit);
// Counts one failed send of a canary still unanswered; then deletes it when its attempts reached
// `attempt_limit`. An answered canary is left alone. The two statements run one after the other;
// the first error is returned.
Result<void> count_canary_attempt(Connection& connection, std::string_view id, std::int64_t attempt_limit);
// Stores the judge's answer once: true when this call set it, false when the canary was already
// answered or is gone.
Result<bool> store_canary_answer(Connection& connection, std::string_view id, double zerk_p,
                                 std::optional<double> credits);

// Whether an agent session of the ticket wrote the file (a write-ledger row of kind file, not bound
// by a confirmation, whose path read with '/' separators equals `slashed_path`).
Result<bool> canary_file_ledgered(Connection& connection, std::string_view project_id, std::string_view task_id,
                                  std::string_view slashed_path);

// ---- canary_slots ----

// Canaries a project owes. A project without a row owes none and tries a positive next.
struct CanarySlots {
    std::int64_t owed = 0;
    CanaryKind next_kind = CanaryKind::Positive;
    std::int64_t checks_seen = 0;
};
Result<CanarySlots> read_canary_slots(Connection& connection, std::string_view project_id);
// The tier the next positive canary prefers; `same_dir` without a row.
Result<CanaryTier> read_next_canary_tier(Connection& connection, std::string_view project_id);
// Pays one owed canary (never below 0) and sets the kind tried next to `next_kind`.
Result<void> pay_canary_slot(Connection& connection, std::string_view project_id, CanaryKind next_kind);
// Sets the tier the next positive canary prefers.
Result<void> set_next_canary_tier(Connection& connection, std::string_view project_id, CanaryTier next_tier);

}  // namespace kestrune::db::queries
