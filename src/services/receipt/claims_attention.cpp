/*
 * Turns a receipt's finished check into claims, one per path group with a flagged file, and sorts
 * them by whether a label is already stored. The work happens in `build_attention_claims`: it
 * joins the flagged paths with the policy decision, the receipt's sections and the ticket's window
 * events, then looks up labels under two keys. The task-level functions first pick the newest
 * receipt and its check through `latest_receipt_with_check`, while `attention_claim_counts` takes
 * both from its caller. No state outlives a call; the event index is built afresh for each receipt
 * that has flagged paths.
 */
#include "services/receipt/claims_attention.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "db/queries/claim_labels.hpp"
#include "db/queries/claim_window_events.hpp"
#include "db/queries/entity_projects.hpp"
#include "db/queries/policy_ledger.hpp"
#include "db/queries/tasks.hpp"
#include "db/queries/zerk_checks.hpp"
#include "util/slash_path.hpp"
#include "services/receipt/sections.hpp"
#include "util/json/reader.hpp"

namespace kestrune::services::receipt {

namespace {

namespace q = db::queries;

// The answers of a policy justification that explain a file of the group.
constexpr std::array<std::string_view, 3> kJustifyingAnswers{"not_mine", "reattribute", "criterion"};

// Slashed file path -> the justification's entry for it; empty for a text that is not JSON or
// holds no "justification"."files" object.
std::map<std::string, nlohmann::json> justified_files(const std::optional<std::string>& justification_json) {
    std::map<std::string, nlohmann::json> files;
    if (!justification_json) return files;
    util::json::ReadOptions options;
    // A repeated key in the stored text does not make it unreadable; the last entry counts.
    options.last_duplicate_wins = true;
    auto parsed = util::json::parse(*justification_json, options);
    if (!parsed || !parsed->is_object()) return files;
    auto justification = parsed->find("justification");
    if (justification == parsed->end() || !justification->is_object()) return files;
    auto listed = justification->find("files");
    if (listed == justification->end() || !listed->is_object()) return files;
    // Keys are slashed here because `justification_of` looks them up with the group's slashed
    // paths. Two keys that become the same path share one slot, and the one visited later stays.
    for (auto& [path, entry] : listed->items()) files[util::slash_path(path)] = entry;
    return files;
}

// The first of the group's paths whose entry records a justifying answer.
std::optional<std::string> justification_of(const std::vector<std::string>& paths,
                                            const std::map<std::string, nlohmann::json>& files) {
    // A path without an entry, or with an answer outside the list, does not end the search; the
    // next path of the group is tried.
    for (const auto& path : paths) {
        auto found = files.find(path);
        if (found == files.end() || !found->second.is_object()) continue;
        auto answer = found->second.find("answer");
        if (answer == found->second.end() || !answer->is_string()) continue;
        const auto& text = answer->get_ref<const std::string&>();
        if (std::find(kJustifyingAnswers.begin(), kJustifyingAnswers.end(), text) == kJustifyingAnswers.end()) continue;
        // A "criterion" answer carries its text along: with the criterion "adds login" the result
        // is "criterion: adds login". When that text is missing or not a string, the bare word
        // "criterion" is returned.
        if (text == "criterion") {
            auto criterion = found->second.find("criterion");
            if (criterion != found->second.end() && criterion->is_string()) {
                return text + ": " + criterion->get<std::string>();
            }
        }
        return text;
    }
    return std::nullopt;
}

// Picks the group's paths out of the receipt-wide flagged map; an empty result means the group
// makes no claim. The order set here is also the order in which the flagged paths reach
// `claim_hash`.
std::vector<FlaggedPath> flagged_of_group(const std::vector<std::string>& paths,
                                          const std::map<std::string, double>& flagged_map) {
    std::vector<FlaggedPath> flagged;
    for (const auto& path : paths) {
        auto found = flagged_map.find(path);
        if (found != flagged_map.end()) flagged.push_back({path, found->second});
    }
    std::stable_sort(flagged.begin(), flagged.end(), [](const FlaggedPath& a, const FlaggedPath& b) {
        // Highest number first, equal numbers by path: b at 0.9, c at 0.7 and a at 0.7 come out as
        // b, a, c. `flagged_path_map` lets no NaN through, so the comparison stays a valid
        // ordering.
        if (a.p != b.p) return a.p > b.p;
        return a.path < b.path;
    });
    return flagged;
}

// The provenance classes of a receipt's claims, counted from the ticket's window events read once
// per receipt (a receipt of thousands of files would otherwise run two counting queries per
// claim): the class among trailer, agent_shell and agent with the most events touching the paths
// (by path or former path, each event once), ties going to the later of the three; "unverified"
// when none.
class WindowProvenance {
public:
    explicit WindowProvenance(std::vector<q::ClaimWindowEvent> events)
        : events_(std::move(events)), counted_at_(events_.size(), 0) {
        for (std::uint32_t i = 0; i < events_.size(); ++i) {
            by_path_[events_[i].file_path].push_back(i);
            // An event that kept its path is indexed once; a renamed one is found under both its
            // paths.
            if (events_[i].old_file_path != events_[i].file_path) by_path_[events_[i].old_file_path].push_back(i);
        }
    }

    std::string class_of(const std::vector<std::string>& paths) {
        constexpr const auto& order = q::kClaimClassesInChoiceOrder;
        // Each call gets a new round number, so the stamps of earlier calls lapse without clearing
        // the vector. The increment has to come before the counting: stamps start at 0, and a
        // round 0 would take every event for already counted.
        ++round_;
        std::array<std::int64_t, order.size()> counts{};
        for (const auto& path : paths) {
            auto touched = by_path_.find(path);
            if (touched == by_path_.end()) continue;
            for (std::uint32_t event : touched->second) {
                // A rename from src/a to src/b is reached twice when the group holds both paths;
                // the stamp lets only the first visit count.
                if (counted_at_[event] == round_) continue;
                counted_at_[event] = round_;
                for (std::size_t i = 0; i < order.size(); ++i) {
                    if (events_[event].provenance_class == order[i]) ++counts[i];
                }
            }
        }
        return q::choose_claim_provenance_class(counts);
    }

private:
    // Declared before `counted_at_`, whose size the constructor takes from this member after the
    // move.
    std::vector<q::ClaimWindowEvent> events_;
    // The keys are views into the strings of `events_`, so that vector must not be altered once
    // the index is built.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_path_;
    std::vector<std::uint64_t> counted_at_;  // the round that last counted each event
    std::uint64_t round_ = 0;
};

// Fills in the receipt's identity and posterior before any claim exists, so a receipt with nothing
// flagged still reports which receipt and project it belongs to.
AttentionClaimSet empty_set(const q::TicketReceipt& receipt, std::optional<double> posterior) {
    AttentionClaimSet set;
    set.posterior = posterior;
    set.receipt_id = receipt.id;
    set.project_id = receipt.project_id;
    return set;
}

}  // namespace

Result<std::optional<std::string>> task_project_id(db::Connection& connection, std::string_view task_id) {
    return q::project_id_of_entity(connection, "task", std::string(task_id));
}

Result<std::optional<JudgedReceipt>> latest_receipt_with_check(db::Connection& connection, std::string_view task_id) {
    auto receipt = q::latest_receipt_for_task(connection, task_id);
    if (!receipt) return std::unexpected(std::move(receipt.error()));
    if (!*receipt) return std::optional<JudgedReceipt>{};
    auto check = q::get_zerk_check(connection, (*receipt)->id);
    if (!check) return std::unexpected(std::move(check.error()));
    // A newest receipt without a finished check ends the search; there is no fall back to an
    // older, judged one.
    if (!*check || !check_finished(**check)) return std::optional<JudgedReceipt>{};
    return std::optional<JudgedReceipt>(JudgedReceipt{std::move(**receipt), std::move(**check)});
}

Result<AttentionClaimSet> build_attention_claims(db::Connection& connection, std::string_view task_id,
                                                 const q::TicketReceipt& receipt, const q::ZerkCheck& check) {
    auto decision = q::get_ledger_entry(connection, receipt.id);
    if (!decision) return std::unexpected(std::move(decision.error()));
    const std::optional<double> posterior =
        *decision ? std::optional<double>((*decision)->posterior) : std::optional<double>{};

    const auto flagged_map = flagged_path_map(check);
    AttentionClaimSet set = empty_set(receipt, posterior);
    // Returning here skips the task, section and event reads, so an unknown task or unreadable
    // sections fail the call only when something is flagged.
    if (flagged_map.empty()) return set;

    auto task = q::get_task_row(connection, std::string(task_id));
    if (!task) return std::unexpected(std::move(task.error()));
    // The event window runs from the task's creation to the moment the receipt was built.
    const std::string& since = task->created_at;
    const std::string& until = receipt.built_at;

    const auto justified =
        justified_files(*decision ? std::optional<std::string>((*decision)->justification_json) : std::nullopt);

    auto sections = parse_sections(receipt.sections_json);
    if (!sections) return std::unexpected(std::move(sections.error()));
    auto events = q::claim_window_events(connection, receipt.project_id, task_id, since, until);
    if (!events) return std::unexpected(std::move(events.error()));
    WindowProvenance provenance(std::move(*events));

    for (auto& group : q::claim_path_groups(sections->this_ticket)) {
        std::vector<FlaggedPath> flagged = flagged_of_group(group.paths, flagged_map);
        if (flagged.empty()) continue;

        ClaimEntry claim;
        // The class is chosen twice, over the whole group here and over the flagged files below,
        // and the two may differ. With three agent events on src/a and one trailer event on src/b,
        // the group is "agent"; if only src/b is flagged, the label class is "trailer".
        claim.provenance_class = provenance.class_of(group.paths);
        const std::string group_key = q::claim_hash(task_id, group.paths, claim.provenance_class);

        std::vector<std::string> flagged_paths;
        flagged_paths.reserve(flagged.size());
        for (const auto& entry : flagged) flagged_paths.push_back(entry.path);
        claim.label_provenance_class = provenance.class_of(flagged_paths);
        claim.label_key = q::claim_hash(task_id, flagged_paths, claim.label_provenance_class);

        bool labelled = false;
        // `hash` stays the group key unless the label turns up under `label_key` alone.
        // `attention_claim_counts` reads the label back through `hash`, so it must name the key
        // that matched.
        claim.hash = group_key;
        auto group_labelled = q::claim_label_exists(connection, group_key);
        if (!group_labelled) return std::unexpected(std::move(group_labelled.error()));
        if (*group_labelled) {
            labelled = true;
        } else {
            // Asked only when the group key has no label. This key does not depend on the group's
            // unflagged paths, except that it too takes in the task and the flagged files' class.
            auto key_labelled = q::claim_label_exists(connection, claim.label_key);
            if (!key_labelled) return std::unexpected(std::move(key_labelled.error()));
            if (*key_labelled) {
                labelled = true;
                claim.hash = claim.label_key;
            }
        }

        // Must run before `group.paths` is moved into the claim below.
        claim.justification = justification_of(group.paths, justified);
        claim.ticket_id = std::string(task_id);
        claim.group = std::move(group.key);
        claim.paths = std::move(group.paths);
        claim.flagged = std::move(flagged);
        claim.posterior = posterior.value_or(0.0);
        claim.attention = false;
        (labelled ? set.labelled : set.unlabelled).push_back(std::move(claim));
    }
    return set;
}

Result<AttentionClaimSet> task_attention_claim_set(db::Connection& connection, std::string_view task_id) {
    auto judged = latest_receipt_with_check(connection, task_id);
    if (!judged) return std::unexpected(std::move(judged.error()));
    if (*judged) return build_attention_claims(connection, task_id, (*judged)->receipt, (*judged)->check);
    // Without a judged receipt the project comes from the task itself; posterior and receipt id
    // stay unset, which tells this case from a judged receipt with no claims.
    auto project = task_project_id(connection, task_id);
    if (!project) return std::unexpected(std::move(project.error()));
    AttentionClaimSet set;
    set.project_id = project->value_or(std::string());
    return set;
}

Result<std::optional<TaskAttentionClaims>> task_attention_claims(db::Connection& connection, std::string_view task_id) {
    auto judged = latest_receipt_with_check(connection, task_id);
    if (!judged) return std::unexpected(std::move(judged.error()));
    if (!*judged) return std::optional<TaskAttentionClaims>{};
    auto set = build_attention_claims(connection, task_id, (*judged)->receipt, (*judged)->check);
    if (!set) return std::unexpected(std::move(set.error()));
    // The receipt is moved out only now, since `build_attention_claims` reads it by reference.
    TaskAttentionClaims result{std::move((*judged)->receipt), std::move(set->unlabelled)};
    for (auto& claim : set->labelled) result.claims.push_back(std::move(claim));
    // Both lists are in group order, but appending one to the other breaks it: "src/", "web/"
    // followed by "docs/" must become "docs/", "src/", "web/".
    std::stable_sort(result.claims.begin(), result.claims.end(),
                     [](const ClaimEntry& a, const ClaimEntry& b) { return a.group < b.group; });
    return std::optional<TaskAttentionClaims>(std::move(result));
}

Result<AttentionClaimCounts> attention_claim_counts(db::Connection& connection, const q::TicketReceipt& receipt,
                                                    const std::optional<q::ZerkCheck>& check) {
    AttentionClaimCounts counts;
    if (!check || !check_finished(*check) || flagged_claims(*check).empty()) return counts;
    // The counts belong to this receipt and its check, not to whatever receipt is newest now.
    auto set = build_attention_claims(connection, receipt.task_id, receipt, *check);
    if (!set) return std::unexpected(std::move(set.error()));
    counts.unlabelled = set->unlabelled.size();
    for (const auto& claim : set->labelled) {
        auto label = q::label_for_claim(connection, claim.hash);
        if (!label) return std::unexpected(std::move(label.error()));
        // A lookup that yields no label counts as other, so `expected` and `other` together equal
        // the number of labelled claims.
        if (*label && **label == "expected") ++counts.expected;
        else ++counts.other;
    }
    return counts;
}

Result<std::vector<PendingAttentionTicket>> pending_attention_tickets(db::Connection& connection,
                                                                      std::string_view project_id) {
    auto receipts = q::query_receipts(connection, q::ReceiptOrder::ProjectLatestPerTask, project_id);
    if (!receipts) return std::unexpected(std::move(receipts.error()));
    std::vector<PendingAttentionTicket> pending;
    // The rows are walked from the back to give the oldest receipt first.
    for (auto receipt = receipts->rbegin(); receipt != receipts->rend(); ++receipt) {
        auto task = q::get_task_row(connection, receipt->task_id);
        if (!task) return std::unexpected(std::move(task.error()));
        // Checked before the claim set is built, which spares tickets in other states its many
        // reads.
        if (task->status != "review" && task->status != "done") continue;
        auto set = task_attention_claim_set(connection, receipt->task_id);
        if (!set) return std::unexpected(std::move(set.error()));
        // Also drops tickets whose newest receipt is not judged, as their set is empty.
        if (set->unlabelled.empty()) continue;
        PendingAttentionTicket entry{receipt->task_id, receipt->id, {}};
        // For an unlabelled claim `hash` is the group key, so these are the keys of whole groups.
        for (const auto& claim : set->unlabelled) entry.hashes.push_back(claim.hash);
        pending.push_back(std::move(entry));
    }
    return pending;
}

}  // namespace kestrune::services::receipt
