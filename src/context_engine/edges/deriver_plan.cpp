// The read half of the deriver: run the signals over one context and weigh what they propose.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "context_engine/edges/derive_context.hpp"
#include "context_engine/edges/deriver.hpp"
#include "util/json/writer.hpp"

namespace kestrune::context_engine::edges {

namespace {

// Has to match the text in `kSignalWeights`, or the floor in `combined_score` would no longer
// apply.
constexpr std::string_view kContentReference = "content_reference";

struct SignalWeight {
    EdgeRelationship relationship;
    std::string_view signal;
    double weight;
};
// In table order; a signal missing for a relationship does not count towards it.
constexpr SignalWeight kSignalWeights[] = {
    {EdgeRelationship::DependsOn, "topology_bridge", 0.55},
    {EdgeRelationship::DependsOn, "content_reference", 0.45},
    {EdgeRelationship::RelatedTo, "mapping_overlap", 1.0},
};

// Needs its default values because `groups[key][name]` creates an empty entry before assigning to
// it.
struct SignalEntry {
    double score = 0.0;
    nlohmann::json evidence;
};

struct GroupKey {
    std::string source_node_id;
    std::string target_node_id;
    EdgeRelationship relationship;
    bool operator==(const GroupKey&) const = default;
};
// Hashes through `EdgeKeyHash` with the relationship as text, so the same pair under two
// relationships forms two groups with separate scores.
struct GroupKeyHash {
    std::size_t operator()(const GroupKey& key) const {
        return EdgeKeyHash{}({key.source_node_id, key.target_node_id, std::string(relationship_text(key.relationship))});
    }
};
// Per group, one entry per signal name; std::map keeps the names byte-sorted for signals_json.
using Groups = std::unordered_map<GroupKey, std::map<std::string, SignalEntry>, GroupKeyHash>;

// A signal that throws costs only its own output, like a topology reader.
std::optional<SignalOutput> evaluate_contained(const EdgeSignal& signal, db::Connection& connection,
                                               const std::string& project_id, const DeriveContext& context) {
    // Catches everything, not just `std::exception`. The empty result differs from an output
    // without candidates: the latter still counts as a signal that ran.
    try {
        return signal.evaluate(connection, project_id, context);
    } catch (...) {
        return std::nullopt;
    }
}

// Weighted average over the signals that count, so a missing one does not pull the result down.
// For DependsOn, topology_bridge 0.8 and content_reference 0.6 give 0.55 * 0.8 + 0.45 * 0.6 =
// 0.71; topology_bridge alone gives 0.8.
double combined_score(EdgeRelationship relationship, const std::map<std::string, SignalEntry>& entries) {
    double total = 0.0;
    double weighted = 0.0;
    int counted = 0;
    double only_score = 0.0;
    for (const auto& row : kSignalWeights) {
        if (row.relationship != relationship) continue;
        auto entry = entries.find(std::string(row.signal));
        if (entry == entries.end()) continue;
        const double score = entry->second.score;
        // A weak content reference drops out of both sums, so it neither lowers a strong topology
        // score nor carries an edge alone. Its entry still appears in the signals_json.
        if (row.signal == kContentReference && score < kContentReferenceFloor) continue;
        total += row.weight;
        weighted += row.weight * score;
        ++counted;
        only_score = score;
    }
    // No signal counted; returning here avoids dividing zero by zero below.
    if (total == 0.0) return 0.0;
    // One counted signal gives its own score exactly, not w * s / w rounded.
    if (counted == 1) return std::min(only_score, 1.0);
    return std::min(weighted / total, 1.0);
}

// The member names written here are what `recorded_signals` reads back in a later run to decide
// whether an edge may be proposed for removal.
std::string signals_json_of(const std::map<std::string, SignalEntry>& entries) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, entry] : entries) {
        object[name] = nlohmann::json{{"evidence", entry.evidence}, {"score", entry.score}};
    }
    return util::json::write(object);
}

}  // namespace

std::size_t EdgeKeyHash::operator()(const EdgeKey& key) const {
    std::size_t seed = std::hash<std::string>{}(key.source_node_id);
    // Each step mixes in the seed so far, so field order matters and A to B normally hashes
    // differently from B to A.
    seed ^= std::hash<std::string>{}(key.target_node_id) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= std::hash<std::string>{}(key.relationship) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

std::string_view derive_trigger_text(DeriveTrigger trigger) {
    switch (trigger) {
        case DeriveTrigger::Watcher: return "watcher";
        case DeriveTrigger::Apply: return "apply";
        case DeriveTrigger::Manual: return "manual";
        case DeriveTrigger::Import: return "import";
        case DeriveTrigger::Scheduled: return "scheduled";
    }
    return "manual";
}

// Only a failure to build the context fails the plan; a signal's exception or warnings end up in
// `plan.errors`.
Result<EdgePlan> plan_edge_derivation(const EdgeSignals& signals, db::Connection& connection,
                                      const std::string& project_id) {
    auto context = build_derive_context(connection, project_id);
    if (!context) return fail(context.error());

    EdgePlan plan;
    Groups groups;
    for (const auto& signal : signals) {
        const std::string name(signal->name());
        auto output = evaluate_contained(*signal, connection, project_id, *context);
        if (!output) {
            // The name stays out of `signals_ran`, so the removal sweep does not take this
            // signal's silence as lost support.
            plan.errors.push_back(name + ": panicked during evaluate");
            continue;
        }
        // Recorded even when there are no candidates: a signal that ran and found nothing can
        // withdraw support from old edges.
        plan.signals_ran.insert(name);
        plan.signal_stats[name] = static_cast<std::int64_t>(output->candidates.size());
        for (auto& warning : output->warnings) plan.errors.push_back(std::move(warning));
        for (auto& candidate : output->candidates) {
            // A node never depends on or relates to itself; such a pair is not even counted.
            if (candidate.source_node_id == candidate.target_node_id) continue;
            // The ids are moved only after the self-pair check has read them.
            GroupKey key{std::move(candidate.source_node_id), std::move(candidate.target_node_id),
                         candidate.relationship};
            // A later proposal of the same group by the same signal replaces the earlier one.
            groups[std::move(key)][name] = SignalEntry{candidate.score, std::move(candidate.evidence)};
        }
    }

    for (auto& [key, entries] : groups) {
        const double combined = combined_score(key.relationship, entries);
        // Written as a negated `>=` so that a NaN score is rejected as well; `combined <
        // kPlanThreshold` would let it through. A score equal to the threshold is kept.
        if (!(combined >= kPlanThreshold)) {
            ++plan.candidates_below_threshold;
            continue;
        }
        PlannedEdge edge{key.source_node_id, key.target_node_id, std::string(relationship_text(key.relationship)),
                         combined, signals_json_of(entries)};
        // The key is copied before the edge is moved away on the next line, which would leave its
        // strings unspecified.
        plan.planned_keys.insert({edge.source_node_id, edge.target_node_id, edge.relationship});
        plan.edges.push_back(std::move(edge));
    }
    return plan;
}

}  // namespace kestrune::context_engine::edges
