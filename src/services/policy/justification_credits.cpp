/*
 * Reads the per-file justification entries of a project's ledger and adds up their credits in two
 * ways. `justification_file_entries` flattens the ledger rows into pairs of receipt id and entry;
 * the other two functions both start from that list, one filtering by policy week and the other
 * grouping by receipt. A stored text that cannot be read fails the call, while a single entry
 * lacking a usable member is merely passed over.
 */
#include "services/policy/justification_credits.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "db/queries/policy_ledger.hpp"
#include "util/json/reader.hpp"
#include "util/time.hpp"

namespace kestrune::services::policy {

namespace {

namespace queries = db::queries;

// The entry's numeric "credits" (any JSON number form); none otherwise.
std::optional<double> credits_of(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto credits = entry.find("credits");
    // The type is checked before the conversion: a credit stored as the string "2" counts as none.
    if (credits == entry.end() || !credits->is_number()) return std::nullopt;
    return credits->get<double>();
}

// The policy week an entry was asked in; none without a readable "asked_at".
std::optional<std::string> asked_week(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto asked = entry.find("asked_at");
    if (asked == entry.end() || !asked->is_string()) return std::nullopt;
    return util::time::week_start_utc(asked->get_ref<const std::string&>());
}

}  // namespace

Result<std::vector<std::pair<std::string, nlohmann::json>>> justification_file_entries(db::Connection& connection,
                                                                                       std::string_view project_id) {
    auto rows = queries::justification_files_rows(connection, project_id);
    if (!rows) return fail(rows.error());
    util::json::ReadOptions options;
    // A path that occurs twice in one stored text yields one entry, the last, so its credits are
    // not added twice.
    options.last_duplicate_wins = true;
    std::vector<std::pair<std::string, nlohmann::json>> entries;
    for (queries::JustificationFilesRow& row : *rows) {
        auto files = util::json::parse(row.files_json, options);
        // Failing here, instead of skipping the row, keeps callers from taking a partial sum for
        // the full one.
        if (!files) return fail(files.error());
        if (!files->is_object()) {
            return fail(AppError(core::JsonError{"justification files of receipt " + row.receipt_id + " are not an object"}));
        }
        // The tree keeps members sorted by key bytes: entries come in path order.
        for (auto& [path, entry] : files->items()) entries.emplace_back(row.receipt_id, std::move(entry));
    }
    return entries;
}

Result<double> weekly_justification_credits(db::Connection& connection, std::string_view project_id,
                                            std::string_view decided_at) {
    auto week = queries::week_start_of(decided_at);
    if (!week) return fail(week.error());
    auto entries = justification_file_entries(connection, project_id);
    if (!entries) return fail(entries.error());
    double sum = 0.0;
    for (const auto& [receipt_id, entry] : *entries) {
        // An entry without a readable week holds an empty optional, which is unequal to any week
        // and so drops out here too.
        if (asked_week(entry) != *week) continue;
        sum += credits_of(entry).value_or(0.0);
    }
    return sum;
}

Result<std::map<std::string, double>> justify_credits_by_receipt(db::Connection& connection,
                                                                std::string_view project_id) {
    auto entries = justification_file_entries(connection, project_id);
    if (!entries) return fail(entries.error());
    std::map<std::string, double> totals;
    for (const auto& [receipt_id, entry] : *entries) {
        const auto credits = credits_of(entry);
        // One infinite or NaN credit would spoil the receipt's whole sum. Skipping before the
        // `operator[]` below also keeps a receipt without usable credits out of the map: entries
        // of 1.5 and 0.5 give 2.0, an entry with no credits gives no key.
        if (!credits || !std::isfinite(*credits)) continue;
        totals[receipt_id] += *credits;
    }
    return totals;
}

}  // namespace kestrune::services::policy
