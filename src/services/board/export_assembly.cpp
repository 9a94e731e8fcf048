/*
 * Turns stored receipt rows into the export document: one entry per row plus the project-wide
 * figures. build_export_document sorts pointers to the rows, maps each through entry_of while
 * counting the gate, then passes the same rows to kappa_pairs for the agreement figure. The JSON
 * columns parsed here give a discarded value instead of an exception on bad text, and the small
 * helpers turn that into their fall-back values.
 */
#include "services/board/export_assembly.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "services/board/metrics.hpp"
#include "services/receipt/empty_unattributed.hpp"
#include "services/receipt/rules_scan.hpp"
#include "util/time.hpp"

namespace kestrune::services::board {

namespace q = db::queries;
using nlohmann::json;

namespace {

// With exceptions off, bad text gives a discarded value for which is_array and is_object are both
// false, so callers test the shape and need no separate parse check.
json parse(std::string_view text) { return json::parse(text, nullptr, false); }

// True, or a whole number above zero; nothing else counts.
bool is_on(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    // The unsigned test must come first: is_number_integer also holds for unsigned values, and one
    // above the int64 range read as signed would turn negative and count as off.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() > 0;
    if (value.is_number_integer()) return value.get<std::int64_t>() > 0;
    return false;
}

bool member_on(const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && is_on(*it);
}

std::uint64_t array_size(std::string_view text) {
    const auto tree = parse(text);
    return tree.is_array() ? tree.size() : 0;
}

bool direct_counted(const q::ReceiptVerdict& verdict) {
    // The gate and the kappa share this rule, so a change here moves both figures.
    return !verdict.carried_from && verdict.verdict != "not_mine";
}

std::optional<std::string> alert_state_text(const ExportRow& row) {
    if (!row.alert_state) return std::nullopt;
    const bool answered = row.zerk_check && row.zerk_check->verdict;
    const bool risk = row.alert_state->kind == judgement::ZerkAlertState::Kind::Alert &&
                      row.alert_state->alert == judgement::AlertKind::Risk;
    // A risk alert is exported even when the check is missing or unanswered; the other states need
    // a check that has a verdict, and are null without one.
    if (!answered && !risk) return std::nullopt;
    return judgement::alert_state_fields(*row.alert_state).alert_state;
}

ReceiptExportEntry entry_of(const ExportRow& row) {
    const auto& receipt = row.receipt;
    ReceiptExportEntry entry;
    entry.receipt_id = receipt.id;
    entry.ticket_id = receipt.task_id;
    entry.built_at = receipt.built_at;
    entry.trigger = receipt.trigger;
    entry.sources_available = sources_available(receipt.sources_json);
    entry.counts.touched = array_size(receipt.touched_json);
    entry.counts.explained = explained_path_count(receipt.explained_json);
    entry.counts.unexplained = array_size(receipt.unexplained_json);
    entry.counts.facts = receipt::count_explaining_facts(receipt.facts_json);
    entry.counts.detector_hits = array_size(receipt.detector_json);
    entry.proposal = receipt.proposal;
    // The last verdict is the newest one. Its text and its origin come from the same element, so
    // the two fields cannot describe different verdicts; with no verdicts both stay null.
    if (!row.verdicts.empty()) {
        entry.verdict = row.verdicts.back().verdict;
        entry.verdict_carried_from = row.verdicts.back().carried_from;
    }
    entry.time_to_verdict_seconds = time_to_verdict_seconds(receipt.built_at, row.verdicts);
    entry.claims_present = receipt.claims_json.has_value();
    entry.task_report_id = receipt.task_report_id;
    entry.no_evidence = receipt::is_empty_unattributed(receipt);
    if (row.zerk_check) {
        entry.zerk_verdict = row.zerk_check->verdict;
        entry.zerk_confidence = row.zerk_check->confidence;
        entry.zerk_model = row.zerk_check->model;
        entry.zerk_credits = row.zerk_check->credits;
    }
    entry.zerk_alert_state = alert_state_text(row);
    entry.justify_credits = row.justify_credits;
    auto sections = parse(receipt.sections_json);
    entry.sections = sections.is_discarded() ? json::object() : std::move(sections);
    return entry;
}

// The newest version of each task that has both the developer's direct verdict (other than
// not_mine) as its newest verdict and an answered judgement check.
std::vector<std::pair<std::string, std::string>> kappa_pairs(const std::vector<ExportRow>& rows) {
    // The keys view task ids inside `rows` and the values point at its elements, so the map holds
    // only while `rows` stays alive and unchanged.
    std::map<std::string_view, const ExportRow*> newest;
    for (const auto& row : rows) {
        auto& slot = newest[row.receipt.task_id];
        // On equal build times the later row wins. The newest version is picked before the filters
        // below, so one without an answered check drops its task; an older, answered version does
        // not stand in for it.
        if (!slot || std::tie(slot->receipt.built_at) <= std::tie(row.receipt.built_at)) slot = &row;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [task, row] : newest) {
        if (row->verdicts.empty() || !row->zerk_check || !row->zerk_check->verdict) continue;
        const auto& verdict = row->verdicts.back();
        if (!direct_counted(verdict)) continue;
        pairs.emplace_back(verdict.verdict, *row->zerk_check->verdict);
    }
    return pairs;
}

}  // namespace

std::vector<std::string> sources_available(std::string_view sources_json) {
    const auto tree = parse(sources_json);
    // Text that is not an object says nothing about the sources, which leaves "repo" alone.
    if (!tree.is_object()) return {"repo"};
    std::vector<std::string> out;
    for (const char* name : {"sessions", "touches", "change_events", "commits", "claims"}) {
        if (member_on(tree, name)) out.emplace_back(name);
    }
    // The repository is listed unless it is marked unavailable, so its flag works the other way
    // round from the others. {"commits":2,"sessions":false} gives "commits" and "repo".
    if (!member_on(tree, "repo_unavailable")) out.emplace_back("repo");
    return out;
}

std::uint64_t explained_path_count(std::string_view explained_json) {
    const auto tree = parse(explained_json);
    // A set, because one path may stand in several lists and must count once.
    std::set<std::string> paths;
    auto take_strings = [&](const json& list, const std::set<std::string>* leave_out) {
        for (const auto& item : list) {
            if (!item.is_string()) continue;
            const auto& text = item.get_ref<const std::string&>();
            if (leave_out && leave_out->contains(text)) continue;
            paths.insert(text);
        }
    };
    if (tree.is_array()) {
        take_strings(tree, nullptr);
    } else if (tree.is_object()) {
        // Attested paths are collected before the walk, since they are taken out of the "claimed"
        // list only. With {"attested":["d"],"claimed":["b","d"],"other":["a","b"]} the set ends as
        // a and b, so the count is 2; a "d" in "other" would have counted.
        std::set<std::string> attested;
        if (auto it = tree.find("attested"); it != tree.end() && it->is_array()) {
            for (const auto& item : *it) {
                if (item.is_string()) attested.insert(item.get<std::string>());
            }
        }
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            if (it.key() == "attested" || !it->is_array()) continue;
            take_strings(*it, it.key() == "claimed" ? &attested : nullptr);
        }
    }
    return paths.size();
}

ReceiptExportDocument build_export_document(std::string_view project_id, const std::vector<ExportRow>& rows,
                                            std::chrono::system_clock::time_point now) {
    ReceiptExportDocument document;
    document.project_id = std::string(project_id);
    document.exported_at = util::time::format_rfc3339_millis(now);

    // Sorting pointers leaves the caller's rows in place and avoids copying them. The receipt id
    // breaks ties in build time, which keeps the order of entries repeatable.
    std::vector<const ExportRow*> ordered;
    ordered.reserve(rows.size());
    for (const auto& row : rows) ordered.push_back(&row);
    std::stable_sort(ordered.begin(), ordered.end(), [](const ExportRow* a, const ExportRow* b) {
        return std::tie(a->receipt.built_at, a->receipt.id) < std::tie(b->receipt.built_at, b->receipt.id);
    });

    std::vector<std::string> judges;
    judges.reserve(rows.size());
    document.receipts.reserve(rows.size());
    for (const auto* row : ordered) {
        judges.push_back(row->receipt.judge);
        document.receipts.push_back(entry_of(*row));
        // A receipt adds at most one, however many verdicts it has, and an older direct verdict is
        // enough. A direct verdict followed by not_mine still counts here but gives no kappa pair,
        // as that looks at the newest verdict only.
        const bool counted = std::any_of(row->verdicts.begin(), row->verdicts.end(), direct_counted);
        if (counted && !receipt::is_empty_unattributed(row->receipt)) ++document.gate.verdicts_total;
    }
    // unique drops only neighbouring duplicates, so the sort has to come first: b, a, b becomes a,
    // b.
    std::sort(judges.begin(), judges.end());
    judges.erase(std::unique(judges.begin(), judges.end()), judges.end());
    document.judge_versions = std::move(judges);

    const auto pairs = kappa_pairs(rows);
    document.zerk_kappa = verdict_kappa(pairs);
    document.zerk_kappa_n = pairs.size();
    return document;
}

}  // namespace kestrune::services::board
