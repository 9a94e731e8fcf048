/*
 * Sorts the gathered inputs of a receipt into groups of paths: this ticket's own, other agents',
 * unverified ones, and a count of those from version control. The ticket's own paths are computed
 * first, because the next two groups leave out whatever is listed there. The JSON test at the end
 * stands apart and reads none of these groups.
 */
#include "services/receipt/base_sections.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "services/receipt/build_steps.hpp"
#include "util/text.hpp"

namespace kestrune::services::receipt {

namespace {

// The result points into `inputs`, so it must not outlive them; null means the class has no entry.
// The first entry of a class wins.
const std::vector<std::string>* class_paths(const ReceiptInputs& inputs, std::string_view provenance_class) {
    for (const auto& entry : inputs.provenance_paths)
        if (entry.provenance_class == provenance_class) return &entry.paths;
    return nullptr;
}

}  // namespace

std::vector<std::string> this_ticket_paths(const ReceiptInputs& inputs) {
    const std::set<std::string> touched(inputs.touched_paths.begin(), inputs.touched_paths.end());
    auto named = collect(KeptChangePaths(inputs.change_events, touched));
    // Sorting serves two needs: std::unique removes only neighbouring repeats, and base_sections
    // searches this list by halving.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    return named;
}

BaseSections base_sections(const ReceiptInputs& inputs) {
    BaseSections sections;
    sections.this_ticket = this_ticket_paths(inputs);
    auto in_this_ticket = [&](const std::string& path) {
        return std::binary_search(sections.this_ticket.begin(), sections.this_ticket.end(), path);
    };

    const std::set<std::string> listed(sections.this_ticket.begin(), sections.this_ticket.end());
    sections.other = collect(UnlistedPairs(inputs.foreign_agent_paths, listed));
    // std::optional orders an empty ticket id before any present one.
    auto key = [](const ForeignAgentPath& r) { return std::tie(r.path, r.task_id); };
    std::sort(sections.other.begin(), sections.other.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    sections.other.erase(std::unique(sections.other.begin(), sections.other.end()), sections.other.end());

    // The order of this list is the order of the output. A path found under two of the classes is
    // added twice.
    for (std::string_view provenance_class : {"unverified", "human_unknown", "legacy"}) {
        if (const auto* paths = class_paths(inputs, provenance_class))
            for (const auto& path : *paths)
                if (!in_this_ticket(path)) sections.unverified.push_back(path);
    }
    // Plain sizes are added without leaving out this ticket's paths: 3 under "vcs" and 2 under
    // "upstream" give 5.
    for (std::string_view provenance_class : {"vcs", "upstream"})
        if (const auto* paths = class_paths(inputs, provenance_class)) sections.vcs_count += paths->size();
    return sections;
}

bool json_array_has_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_array()) return false;
    for (const auto& item : value) {
        if (!item.is_object()) continue;
        const auto member = item.find(key);
        if (member == item.end()) continue;
        if (member->is_array() && !member->empty()) return true;
        if (member->is_string()) {
            const auto trimmed = util::text::trim_unicode(member->get_ref<const std::string&>());
            if (!trimmed.empty() && trimmed != "[]") return true;
        }
    }
    return false;
}

}  // namespace kestrune::services::receipt
