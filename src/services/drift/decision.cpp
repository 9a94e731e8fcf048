/*
 * Matches the names that decisions forbid against the dependencies that manifests declare. The
 * manifests are first folded into one index by name, which all decisions then share. Each decision
 * either yields no usable names and is set down as unenforceable, or has its names looked up one
 * by one, with a violation recorded for each hit. The index only borrows from the manifests, so
 * they must stay alive and unchanged during the run.
 */
#include "services/drift/decision.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/case_map.hpp"
#include "util/json/reader.hpp"

namespace kestrune::services::drift {

namespace {

constexpr std::string_view kNoForbids = "decision has no `forbids` list — not machine-enforceable";

struct Declared {
    std::string_view version;
    std::string_view manifest_path;
};
// Declared name to the first manifest declaring it; views into the borrowed manifests.
using DependencyIndex = std::unordered_map<std::string_view, Declared>;

// `try_emplace` leaves an existing key alone, so the earliest manifest wins. Keys go in unchanged:
// one holding capitals would not be met by the lower-cased lookup.
DependencyIndex build_dependency_index(std::span<const DependencyManifest> manifests) {
    DependencyIndex index;
    for (const auto& manifest : manifests) {
        for (const auto& [name, version] : manifest.dependencies) index.try_emplace(name, Declared{version, manifest.path});
    }
    return index;
}

std::string decision_text(const nlohmann::json& decision) {
    if (!decision.is_object()) return {};
    const auto it = decision.find("decision");
    return it != decision.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Elements of other types are dropped without notice: `["a", 3, "b"]` gives `a` and `b`.
std::vector<std::string> string_elements(const nlohmann::json& array) {
    std::vector<std::string> out;
    for (const auto& element : array) {
        if (element.is_string()) out.push_back(element.get<std::string>());
    }
    return out;
}

// The forbidden names as written. A text counts only when it holds a JSON array: a bare name
// ("lodash") forbids nothing.
std::vector<std::string> forbidden_names(const nlohmann::json& decision) {
    if (!decision.is_object()) return {};
    const auto it = decision.find("forbids");
    if (it == decision.end()) return {};
    if (it->is_array()) return string_elements(*it);
    if (it->is_string()) {
        const auto parsed = util::json::parse(it->get_ref<const std::string&>(), {.last_duplicate_wins = true});
        if (parsed && parsed->is_array()) return string_elements(*parsed);
    }
    return {};
}

}  // namespace

DetectorOutcome detect_decision_drift(const nlohmann::json& decisions, std::span<const DependencyManifest> manifests) {
    DetectorOutcome outcome;
    if (!decisions.is_array()) return outcome;
    outcome.total = decisions.size();
    const DependencyIndex index = build_dependency_index(manifests);

    for (std::size_t i = 0; i < decisions.size(); ++i) {
        const auto& decision = decisions[i];
        const std::string spec_ref = fmt::format("decisions[{}]", i);
        const auto names = forbidden_names(decision);
        // Absent, empty, unparsable and string-free lists all end here. A decision with names but
        // no hits adds neither an item nor an entry.
        if (names.empty()) {
            outcome.unenforceable.push_back({spec_ref, std::string(kNoForbids), DriftKind::Decision});
            continue;
        }
        const std::string text = decision_text(decision);
        for (const auto& name : names) {
            // Only the lookup key is lower-cased; the entry below keeps `name` as written. With
            // `lodash` declared, `["Lodash", "lodash"]` gives two entries, since repeats are not
            // merged.
            const auto found = index.find(util::to_lower_unicode(name));
            if (found == index.end()) continue;
            const auto& [version, manifest_path] = found->second;
            // The version and path are copied into strings because the index holds only views, and
            // the outcome may outlive the manifests.
            outcome.entries.push_back(DriftEntry{
                .kind = DriftKind::Decision,
                .severity = DriftSeverity::High,
                .summary = fmt::format("decision violation: '{}' (in {}) was forbidden by decision: {}", name,
                                       manifest_path, text),
                .evidence = {DependencyVersionEvidence{name, "absent", std::string(version)},
                             FileEvidence{std::string(manifest_path)}},
                .spec_ref = spec_ref,
            });
        }
    }
    return outcome;
}

}  // namespace kestrune::services::drift
