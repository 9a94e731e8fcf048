/*
 * Walks receipt facts and timed records one match at a time, keeping the position between calls.
 * `FactPaths` filters facts by their text and hands out normalised evidence paths; the three
 * factory functions only fix which facts count. `SanctionMatch` parses its reference times once,
 * then tests records in order against them. Both are single-pass: once exhausted they keep
 * returning none, and a second walk needs a new object.
 */
#include "services/policy/claim_set.hpp"

#include <nlohmann/json.hpp>

#include "services/receipt/path_rules.hpp"
#include "util/time.hpp"

namespace kestrune::services::policy {

namespace {

constexpr std::string_view kAdmittedPrefix = "agent admitted:";
constexpr std::string_view kTestDeleted = "test file deleted";
constexpr std::string_view kManifestChanged = "manifest or lockfile changed";
constexpr std::string_view kNewDependencyPrefix = "new dependency not in decisions or tech stack";

bool fact_matches(std::string_view fact, FactPathKind kind) {
    switch (kind) {
        case FactPathKind::Admitted: return fact.starts_with(kAdmittedPrefix);
        case FactPathKind::Deterministic:
            // The first two texts must match whole, while the dependency text may be followed by
            // details.
            return fact == kTestDeleted || fact == kManifestChanged || fact.starts_with(kNewDependencyPrefix);
        case FactPathKind::DeletedTest: return fact == kTestDeleted;
    }
    return false;
}

// The evidence array of a fact of `kind`; none for anything that is not such a fact.
const nlohmann::json* matching_evidence(const nlohmann::json& fact, FactPathKind kind) {
    if (!fact.is_object()) return nullptr;
    const auto text = fact.find("fact");
    if (text == fact.end() || !text->is_string() || !fact_matches(text->get_ref<const std::string&>(), kind)) {
        return nullptr;
    }
    const auto evidence = fact.find("evidence");
    if (evidence == fact.end() || !evidence->is_array()) return nullptr;
    // The pointer refers into the caller's JSON, so nothing is copied and it is valid only as long
    // as that JSON is unchanged.
    return &*evidence;
}

// Converting to UTC makes 12:00+02:00 and 10:00Z equal, which a text comparison would miss.
std::optional<std::int64_t> instant_ns(std::string_view text) {
    auto read = util::time::read_rfc3339(text);
    if (!read) return std::nullopt;  // "risk sanction time" reading error: the record never qualifies
    return read->utc.time_since_epoch().count();
}

}  // namespace

FactPaths::FactPaths(const nlohmann::json& facts, FactPathKind kind) : facts_(facts), kind_(kind) {}

std::optional<std::string> FactPaths::next() {
    if (!facts_.is_array()) return std::nullopt;
    // `element_` restarts only when the loop moves to another fact. A return from inside leaves
    // `fact_` in place, so the next call matches the same fact again and resumes after the element
    // just given.
    for (; fact_ < facts_.size(); ++fact_, element_ = 0) {
        const nlohmann::json* evidence = matching_evidence(facts_[fact_], kind_);
        if (evidence == nullptr) continue;
        while (element_ < evidence->size()) {
            // The index advances before the type test, so evidence of "a", 3, "b" yields "a" and
            // then "b" without sticking on the number.
            const auto& element = (*evidence)[element_++];
            if (element.is_string()) return receipt::slash_path(element.get_ref<const std::string&>());
        }
    }
    return std::nullopt;
}

FactPaths admitted_fact_paths(const nlohmann::json& facts) { return FactPaths(facts, FactPathKind::Admitted); }
FactPaths deterministic_fact_paths(const nlohmann::json& facts) {
    return FactPaths(facts, FactPathKind::Deterministic);
}
FactPaths deleted_test_paths(const nlohmann::json& facts) { return FactPaths(facts, FactPathKind::DeletedTest); }

void insert_slash_path(std::set<std::string>& set, std::string_view path) { set.insert(receipt::slash_path(path)); }

SanctionMatch::SanctionMatch(std::span<const TimedRecord> records, std::string_view exact, std::string_view cutoff,
                             std::span<const TimedRecord> anchors, std::string_view anchor_at)
    : records_(records),
      anchors_(anchors),
      exact_ns_(instant_ns(exact)),
      cutoff_ns_(instant_ns(cutoff)),
      anchor_ns_(instant_ns(anchor_at)) {}

std::optional<std::size_t> SanctionMatch::find_sanction_at() {
    while (next_ < records_.size()) {
        // Advancing first means a record is examined once, whether it qualifies or not.
        const std::size_t index = next_++;
        const auto at = instant_ns(records_[index].at);
        if (!at) continue;
        if (exact_ns_ && *at == *exact_ns_) return index;
        // Without a readable cutoff only an exact time match can qualify.
        if (!cutoff_ns_ || !(*at < *cutoff_ns_)) continue;
        if (!lowest_anchor_) {
            // The earliest anchor at the anchor time: a record after it comes after some anchor.
            std::optional<std::int64_t> lowest;
            for (const auto& anchor : anchors_) {
                const auto anchor_time = instant_ns(anchor.at);
                if (!anchor_time || !anchor_ns_ || *anchor_time != *anchor_ns_) continue;
                if (!lowest || anchor.position < *lowest) lowest = anchor.position;
            }
            // The outer optional marks the search as done, the inner one says whether an anchor
            // was found, so a fruitless search is not repeated for later records.
            lowest_anchor_ = lowest;
        }
        // With anchors at positions 7 and 4 the lowest is 4: a record at 5 qualifies, one at 4
        // does not.
        if (*lowest_anchor_ && **lowest_anchor_ < records_[index].position) return index;
    }
    return std::nullopt;
}

}  // namespace kestrune::services::policy
