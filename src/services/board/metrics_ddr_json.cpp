// The "ddr" object of the receipt export and the metrics answer. Members in their written order;
// absent ratios are null. Maps come out in key byte order (std::map), as the file format asks.
#include <nlohmann/json.hpp>

#include "services/board/metrics_ddr.hpp"

namespace kestrune::services::board {

namespace {

using Json = nlohmann::ordered_json;

// An absent value becomes null rather than 0, so a reader can tell "nothing to divide by" from a
// measured zero: nullopt gives null, 0.0 gives 0.0.
Json optional_number(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Starting from an explicit object makes an empty map come out as {}; a default-constructed Json
// would come out as null. Keys missing from the map are not filled in with zero.
template <typename Count>
Json counts(const std::map<std::string, Count>& map) {
    Json out = Json::object();
    for (const auto& [key, count] : map) out[key] = count;
    return out;
}

// Appends to whatever `out` already holds, so a caller can put its own members in front. The
// bounds are plain numbers even without labels: a default PrecisionStats gives n 0, precision
// null, wilson_lo 0.0 and wilson_hi 1.0.
void put_precision(Json& out, const PrecisionStats& stats) {
    out["n"] = stats.n;
    out["not_expected"] = stats.not_expected;
    out["precision"] = optional_number(stats.precision);
    out["wilson_lo"] = stats.wilson_lo;
    out["wilson_hi"] = stats.wilson_hi;
}

// The canary bucket's four members; `rate_name` is "tpr" or "fpr".
void put_canary(Json& out, const CanaryFigures& figures, const char* rate_name) {
    out["made"] = figures.made;
    out["answered"] = figures.answered;
    out["flagged"] = figures.flagged;
    out[rate_name] = optional_number(figures.rate);
}

}  // namespace

// Works from the finished record alone, with no database access. Every section is written whatever
// its figures are, so the set of top-level keys is the same for an empty project.
nlohmann::ordered_json ddr_metrics_json(const DdrMetrics& m) {
    // ordered_json keeps members in a vector: a reference to a member lives only until the next
    // member is added to the same object, so each is filled before its next sibling is made.
    Json out = Json::object();

    Json weeks = Json::array();
    for (const auto& week : m.weeks) {
        Json entry = Json::object();
        entry["week_start"] = week.week_start;
        entry["interrupts"] = week.interrupts;
        weeks.push_back(std::move(entry));
    }
    // Looked up by key on each line, so no reference into `out` is held here.
    out["interrupts"] = Json::object();
    out["interrupts"]["total"] = m.interrupts_total;
    out["interrupts"]["weeks"] = std::move(weeks);

    // The assignment returns the member stored in `out`, and the reference writes into it. Without
    // the `&`, a copy would be filled and `out` would keep an empty object.
    Json& re_alert = out["re_alert"] = Json::object();
    re_alert["versions"] = m.re_alert_versions;
    re_alert["tickets"] = m.re_alert_tickets;
    re_alert["multiplier"] = optional_number(m.re_alert_multiplier);

    put_precision(out["interrupt_precision"] = Json::object(), m.interrupt_precision);
    // Named because `bypass_rows` goes in ahead of the five precision members, all on one level.
    Json& bypass = out["bypass_precision"] = Json::object();
    bypass["bypass_rows"] = m.bypass_rows;
    put_precision(bypass, m.bypass_precision);

    Json& attribution = out["attribution"] = Json::object();
    attribution["git_rows"] = m.attribution.git_rows;
    attribution["by_class"] = counts(m.attribution.by_class);
    attribution["agent_share_of_attributed"] = optional_number(m.attribution.agent_share_of_attributed);
    attribution["contradicted_files"] = m.attribution.contradicted_files;
    attribution["trailer_ledger_disagreement"] = optional_number(m.attribution.trailer_ledger_disagreement);

    Json& unbound = out["unbound_ledger"] = Json::object();
    unbound["rows"] = m.unbound_ledger.rows;
    unbound["unbound"] = m.unbound_ledger.unbound;
    unbound["confirmed_rows"] = m.unbound_ledger.confirmed_rows;
    unbound["share"] = optional_number(m.unbound_ledger.share);
    // Keeps the record's order and writes every row it holds; no limit is applied here.
    Json roots = Json::array();
    for (const auto& root : m.unbound_ledger.by_worktree) {
        Json entry = Json::object();
        entry["worktree_root"] = root.worktree_root;
        entry["rows"] = root.rows;
        entry["unbound"] = root.unbound;
        roots.push_back(std::move(entry));
    }
    unbound["by_worktree"] = std::move(roots);

    Json& labels = out["labels"] = Json::object();
    labels["total"] = m.labels.total;
    labels["by_source"] = counts(m.labels.by_source);
    labels["with_ms_to_tap"] = m.labels.with_ms_to_tap;
    labels["tapped_total"] = m.labels.tapped_total;
    labels["tapped_missing_ms_to_tap"] = m.labels.tapped_missing_ms_to_tap;

    Json& canaries = out["canaries"] = Json::object();
    put_canary(canaries["positives_cross"] = Json::object(), m.canaries.positives_cross, "tpr");
    put_canary(canaries["positives_same_dir"] = Json::object(), m.canaries.positives_same_dir, "tpr");
    // `needed_before_refit` is a field of the canaries record but is written inside "negatives",
    // after the shared four. It has to go in before `same_dir_in_freeze`, since adding that to
    // `canaries` may move this object and leave the reference dangling.
    Json& negatives = canaries["negatives"] = Json::object();
    put_canary(negatives, m.canaries.negatives, "fpr");
    negatives["needed_before_refit"] = m.canaries.needed_before_refit;
    canaries["same_dir_in_freeze"] = m.canaries.same_dir_in_freeze;

    Json& probe = out["probe"] = Json::object();
    probe["surfaced"] = m.probe_surfaced;
    probe["answered"] = m.probe_answered;

    Json& rules = out["rules_version"] = Json::object();
    rules["rows"] = m.rules_version.rows;
    rules["stamped"] = m.rules_version.stamped;
    rules["share"] = optional_number(m.rules_version.share);
    rules["by_version"] = counts(m.rules_version.by_version);

    out["ticketless_risk_notices"] = m.ticketless_risk_notices;
    // A status the map lacks is left out of the object, not written as 0.
    out["pending_moves"] = counts(m.pending_moves);
    return out;
}

}  // namespace kestrune::services::board
