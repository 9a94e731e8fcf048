// The tech-stack detector: the dependency versions a project's tech stack pins, compared with the
// dependency manifests a drift check read. Pure: no file, no database, no state.
//
// Two tech-stack shapes pin versions: an object of named slots, each {"choice": name, "version":
// version}, and an array of manifest summaries, each {"source": path, "dependencies": {...},
// "devDependencies": {...}}. Anything else pins nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "services/drift/dependency_manifest.hpp"
#include "services/drift/drift_records.hpp"

namespace kestrune::services::drift {

struct TechStackPin {
    std::string name;      // as the tech stack writes it; summaries and evidence show it
    std::string key;       // `name` lower-cased, to look it up in the manifests' maps
    std::string version;   // as written (the comparison trims)
    std::string spec_ref;  // "tech_stack.<slot>" or "tech_stack[<i>].<dependencies|devDependencies>.<name>"
    std::optional<std::string> source;  // the manifest the pin belongs to, normalised
    bool operator==(const TechStackPin&) const = default;
};

struct TechStackPins {
    std::vector<TechStackPin> pins;                // in reading order
    std::vector<UnenforceableItem> unpinned;       // tech-stack items that pin nothing, in reading order
};

// The pins of a parsed tech stack; slots and dependency names in ascending byte order, summaries
// in array order.
TechStackPins read_tech_stack_pins(const nlohmann::json& tech_stack);

// Every "\" made "/", then one leading "./" removed; nothing else changes.
std::string normalize_manifest_path(std::string_view path);

// One `tech_stack` entry per mismatching manifest, per pin absent from every manifest, and per pin
// its own manifest no longer declares; a pin whose manifest is not among `manifests` gives a
// diagnostic and an unenforceable item instead. `manifests`: the readable ones, in discovery order.
DetectorOutcome detect_tech_stack_drift(const nlohmann::json& tech_stack,
                                        const std::vector<DependencyManifest>& manifests);

}  // namespace kestrune::services::drift
