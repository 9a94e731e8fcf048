/*
 * Compares the dependency versions pinned in a plan's tech_stack JSON with those the manifests
 * declare. read_tech_stack_pins turns either accepted shape, an object of choices or an array of
 * manifest summaries, into pins and unpinned items. detect_tech_stack_drift then sends each pin to
 * check_in_source when it names a manifest and to check_everywhere otherwise, both adding to one
 * DetectorOutcome. Differing versions become High entries and undeclared dependencies Medium ones,
 * while a pin whose manifest is not among those given becomes unenforceable.
 */
#include "services/drift/tech_stack_detector.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/drift/version_compare.hpp"
#include "util/case_map.hpp"
#include "util/text.hpp"

namespace kestrune::services::drift {
namespace {

constexpr std::string_view kAbsent = "absent";

// The pointer refers into `object`, so it is valid only while that JSON stays alive and unchanged.
// Null covers both an absent member and one that is not a string. `object` must be a JSON object,
// which the callers check first.
const nlohmann::json* string_member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

TechStackPin make_pin(const std::string& name, const std::string& version, std::string spec_ref,
                      std::optional<std::string> source = std::nullopt) {
    // The name is kept twice: as written for messages and evidence, and lower-cased as the key
    // looked up in a manifest's dependencies.
    return TechStackPin{name, util::to_lower_unicode(name), version, std::move(spec_ref), std::move(source)};
}

UnenforceableItem unpinned(std::string spec_ref, std::string reason) {
    return UnenforceableItem{std::move(spec_ref), std::move(reason), DriftKind::TechStack};
}

// {"frontend": {"choice": "react", "version": "18.2.0"}, ...}
void read_choices(const nlohmann::json& slots, TechStackPins& out) {
    for (const auto& [slot, value] : slots.items()) {
        std::string spec_ref = fmt::format("tech_stack.{}", slot);
        // A slot that is not an object, such as a bare string, is reported like an object without
        // a usable choice, so it still counts in the total.
        const nlohmann::json* choice = value.is_object() ? string_member(value, "choice") : nullptr;
        if (choice == nullptr) {
            out.unpinned.push_back(unpinned(std::move(spec_ref), "no `choice` field"));
            continue;
        }
        const std::string& name = choice->get_ref<const std::string&>();
        const nlohmann::json* version = string_member(value, "version");
        if (version == nullptr) {
            out.unpinned.push_back(unpinned(std::move(spec_ref), fmt::format("`{}` has no pinned version", name)));
            continue;
        }
        out.pins.push_back(make_pin(name, version->get_ref<const std::string&>(), std::move(spec_ref)));
    }
}

// [{"source": "web/package.json", "dependencies": {...}, "devDependencies": {...}}, ...]
void read_manifest_summaries(const nlohmann::json& summaries, TechStackPins& out) {
    for (std::size_t index = 0; index < summaries.size(); ++index) {
        const nlohmann::json& summary = summaries[index];
        bool pinned = false;
        if (summary.is_object()) {
            std::optional<std::string> source;
            if (const nlohmann::json* text = string_member(summary, "source")) {
                const std::string& written = text->get_ref<const std::string&>();
                // A blank source counts as none, which sends the pins of this summary to
                // check_everywhere. The path is normalized here because check_in_source compares
                // it as it stands.
                if (!util::text::trim_unicode(written).empty()) source = normalize_manifest_path(written);
            }
            for (const char* member : {"dependencies", "devDependencies"}) {
                const auto it = summary.find(member);
                if (it == summary.end() || !it->is_object()) continue;
                for (const auto& [name, version] : it->items()) {
                    if (!version.is_string()) continue;  // not counted
                    // A name listed in both members gives two pins, told apart by spec_ref, for
                    // example "tech_stack[0].dependencies.react" and
                    // "tech_stack[0].devDependencies.react". The source is copied, since each pin
                    // of the summary needs it.
                    out.pins.push_back(make_pin(name, version.get_ref<const std::string&>(),
                                                fmt::format("tech_stack[{}].{}.{}", index, member, name), source));
                    pinned = true;
                }
            }
        }
        // One item stands for the whole summary, whether it is not an object, lacks both members
        // or holds no string versions.
        if (!pinned) {
            out.unpinned.push_back(
                unpinned(fmt::format("tech_stack[{}]", index), "manifest summary carries no dependency versions"));
        }
    }
}

DriftEntry tech_stack_entry(const TechStackPin& pin, DriftSeverity severity, std::string summary,
                            std::vector<DriftEvidence> evidence) {
    return DriftEntry{DriftKind::TechStack, severity, std::move(summary), std::move(evidence), pin.spec_ref};
}

DriftEntry version_mismatch(const TechStackPin& pin, const std::string& manifest_path, const std::string& found) {
    return tech_stack_entry(pin, DriftSeverity::High,
                            fmt::format("{}: spec says {} but {} has {}", pin.name, pin.version, manifest_path, found),
                            {DependencyVersionEvidence{pin.name, pin.version, found}, FileEvidence{manifest_path}});
}

SpecFieldEvidence absent_evidence(const TechStackPin& pin) {
    return SpecFieldEvidence{pin.spec_ref, fmt::format("{}@{}", pin.name, pin.version), std::string(kAbsent)};
}

// A pin without a manifest of its own: every manifest that declares the name is compared.
void check_everywhere(const TechStackPin& pin, const std::vector<DependencyManifest>& manifests,
                      DetectorOutcome& outcome) {
    // Set by any declaration, matching or not, so a pin with wrong versions is reported as
    // mismatched and not also as absent.
    bool declared = false;
    for (const DependencyManifest& manifest : manifests) {
        const auto it = manifest.dependencies.find(pin.key);
        if (it == manifest.dependencies.end()) continue;
        declared = true;
        // Each differing manifest adds its own entry, and a match in one does not excuse another:
        // a pin found in three manifests, two of them differing, gives two entries.
        if (!versions_match(pin.version, it->second)) {
            outcome.entries.push_back(version_mismatch(pin, manifest.path, it->second));
        }
    }
    if (declared) return;
    // The count names every manifest handed over, those declaring nothing included.
    outcome.entries.push_back(tech_stack_entry(
        pin, DriftSeverity::Medium,
        fmt::format("{}: spec says {} but dep is absent from all {} manifest(s)", pin.name, pin.version, manifests.size()),
        {absent_evidence(pin)}));
}

void check_in_source(const TechStackPin& pin, const std::string& source,
                     const std::vector<DependencyManifest>& manifests, DetectorOutcome& outcome) {
    const auto manifest = std::find_if(manifests.begin(), manifests.end(), [&](const DependencyManifest& candidate) {
        // Only the candidate is normalized, as `source` already is; "./web/package.json" and
        // "web\package.json" both equal "web/package.json".
        return normalize_manifest_path(candidate.path) == source;
    });
    if (manifest == manifests.end()) {
        // Not present, ignored, beyond the cap or unreadable: nothing to compare with.
        std::string message = fmt::format("source manifest not discovered: {}", source);
        // Copies the message, because the next line moves it into the unenforceable item.
        outcome.diagnostics.push_back(DriftDiagnostic{"tech_stack", message, pin.spec_ref});
        // The pin was already counted in the total, so this lowers the enforceable count without
        // changing the total: 4 items with 1 unpinned go from 3 enforceable to 2.
        outcome.unenforceable.push_back(unpinned(pin.spec_ref, std::move(message)));
        return;
    }
    const auto it = manifest->dependencies.find(pin.key);
    if (it == manifest->dependencies.end()) {
        std::string summary = fmt::format("{}: spec says {} but {} no longer declares it", pin.name, pin.version, source);
        outcome.entries.push_back(tech_stack_entry(pin, DriftSeverity::Medium, std::move(summary),
                                                   {absent_evidence(pin), FileEvidence{source}}));
        return;
    }
    if (!versions_match(pin.version, it->second)) {
        outcome.entries.push_back(version_mismatch(pin, normalize_manifest_path(manifest->path), it->second));
    }
}

}  // namespace

// Any other JSON type, null included, gives no pins and no unpinned items, hence a total of 0.
TechStackPins read_tech_stack_pins(const nlohmann::json& tech_stack) {
    TechStackPins out;
    if (tech_stack.is_object()) read_choices(tech_stack, out);
    else if (tech_stack.is_array()) read_manifest_summaries(tech_stack, out);
    return out;
}

std::string normalize_manifest_path(std::string_view path) {
    std::string normalized(path);
    // Backslashes are replaced first so that a leading ".\" is also recognised as "./" and removed
    // below. Just one such prefix is dropped, and letter case is kept.
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    if (normalized.starts_with("./")) normalized.erase(0, 2);
    return normalized;
}

DetectorOutcome detect_tech_stack_drift(const nlohmann::json& tech_stack,
                                        const std::vector<DependencyManifest>& manifests) {
    TechStackPins read = read_tech_stack_pins(tech_stack);
    DetectorOutcome outcome;
    // Has to be computed before the unpinned list is moved away on the next line, and before the
    // checks add pins to the unenforceable list, which would otherwise be counted twice.
    outcome.total = read.pins.size() + read.unpinned.size();
    outcome.unenforceable = std::move(read.unpinned);
    for (const TechStackPin& pin : read.pins) {
        if (pin.source) check_in_source(pin, *pin.source, manifests, outcome);
        else check_everywhere(pin, manifests, outcome);
    }
    return outcome;
}

}  // namespace kestrune::services::drift
