#include "services/receipt/compute.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "db/queries/hook_triggers.hpp"
#include "services/receipt/base_sections.hpp"
#include "services/receipt/base_sections_drift.hpp"
#include "services/receipt/build_steps.hpp"
#include "services/receipt/compute_trailers.hpp"
#include "services/receipt/content_hash.hpp"
#include "services/receipt/fact_producers.hpp"
#include "services/receipt/facts.hpp"
#include "services/receipt/path_rules.hpp"
#include "services/receipt/receipt_json.hpp"
#include "services/receipt/repo_snapshot.hpp"
#include "services/receipt/rules.hpp"
#include "services/receipt/rules_line_caps.hpp"
#include "services/receipt/rules_risky_paths.hpp"
#include "services/receipt/scope_match.hpp"
#include "services/vcs/blob_ids.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::string_view kRevertedFact = "work reverted: the file holds what the base commit holds";
constexpr std::string_view kCommittedNotWrittenFact = "committed with this ticket, not written by its sessions";
constexpr std::string_view kDiscardedFact = "the developer's uncommitted change was discarded by this ticket's command";
constexpr std::string_view kDiscardedSessionFact =
    "another session's uncommitted change was discarded by this ticket's command";
// Past the check's bound: the change the commands made over that work is not judged.
constexpr std::string_view kUncheckedDiscardFact = "{} uncommitted change may also have been discarded by this "
                                                   "ticket's command in {} more {}, not checked";

void sort_unique(std::vector<std::string>& paths) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

void append(std::vector<ReceiptFact>& to, std::vector<ReceiptFact> from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

std::vector<std::string> paths_of_kind(const std::vector<PathChange>& changes, bool (*keep)(PathChangeKind)) {
    std::vector<std::string> paths;
    for (const auto& change : changes)
        if (keep(change.kind)) paths.push_back(change.path);
    sort_unique(paths);
    return paths;
}

std::optional<std::string> first_commit(const std::vector<ChangeEventRow>& events) {
    for (const auto& event : events)
        if (event.git_commit_hash) return event.git_commit_hash;
    return std::nullopt;
}

std::optional<ReceiptFact> manifest_changed_fact(const std::vector<PathChange>& changes) {
    std::vector<std::string> evidence;
    for (const auto& change : changes)
        if (is_manifest_or_lockfile(change.path)) evidence.push_back(change.path);
    if (evidence.empty()) return std::nullopt;
    sort_unique(evidence);
    return ReceiptFact{"manifest or lockfile changed", std::move(evidence), std::nullopt};
}

std::optional<ReceiptFact> test_deleted_fact(const std::vector<PathChange>& changes) {
    std::vector<std::string> evidence;
    for (const auto& change : changes)
        if (change.kind == PathChangeKind::Deleted && test_subject_stem(change.path)) evidence.push_back(change.path);
    if (evidence.empty()) return std::nullopt;
    sort_unique(evidence);
    return ReceiptFact{"test file deleted", std::move(evidence), std::nullopt};
}

// Added files under a first-level folder that the base commit's tree does not have. Without a
// readable base nothing is claimed new.
std::optional<ReceiptFact> new_top_level_directory_fact(const std::vector<PathChange>& changes,
                                                        const RepoSnapshot& snapshot) {
    std::map<std::string, std::vector<std::string>> groups;  // first segment -> added paths
    for (const auto& change : changes) {
        if (change.kind != PathChangeKind::Added) continue;
        const auto slash = change.path.find('/');
        if (slash == std::string::npos) continue;
        groups[change.path.substr(0, slash)].push_back(change.path);
    }
    std::vector<std::string> segments;
    std::vector<std::string> evidence;
    for (auto& [segment, paths] : groups) {
        if (base_tree_has_entry(snapshot, segment) != std::optional<bool>(false)) continue;
        segments.push_back(segment);
        evidence.insert(evidence.end(), paths.begin(), paths.end());
    }
    if (segments.empty()) return std::nullopt;
    sort_unique(evidence);
    return ReceiptFact{fmt::format("new top-level directory: {}", fmt::join(segments, ", ")), std::move(evidence),
                       std::nullopt};
}

std::optional<ReceiptFact> oversized_files_fact(const ReceiptInputs& inputs, const std::vector<std::string>& present,
                                                const RepoSnapshot& snapshot, const std::set<std::string>& hub_keys) {
    const nlohmann::json constraints = parse_json_or_null(inputs.project_constraints);
    const auto cap = constraint_line_cap(constraints);
    if (!cap) return std::nullopt;
    auto named = files_over_cap(present, *cap, constraints_silent_on_docs(constraints), hub_keys,
                                [&](const std::string& path) { return file_line_count(snapshot, path); });
    if (named.empty()) return std::nullopt;
    sort_unique(named);
    return ReceiptFact{fmt::format("file over {} lines in the working tree", *cap), std::move(named), std::nullopt};
}

// Files of this ticket whose working content is what they held before the ticket's work began:
// whatever the ticket's sessions changed there was undone again (an edit, then `git checkout --`),
// so the file carries no work of the ticket however many changes the record holds of it. The base
// stands for that content only while no commit made after the ticket's work began changed the
// file: work that reached a commit (the developer's commit of it without a ticket line, the agent's
// commit the record has not stored yet) is in the base, not reverted. Work begun over another
// actor's uncommitted lines did not start from the base: where someone else's command took both
// out, the ticket reverted nothing (that command's receipt names what it discarded).
std::optional<ReceiptFact> reverted_files_fact(const std::vector<std::string>& this_ticket, const RepoSnapshot& snapshot,
                                               const ReceiptInputs& inputs) {
    std::set<std::string> kept(inputs.discarded_of_others.begin(), inputs.discarded_of_others.end());
    for (const auto& row : inputs.discarded_of_other_sessions) kept.insert(row.path);
    kept.insert(inputs.committed_after_work.begin(), inputs.committed_after_work.end());
    // A file the ticket's command reverted or brought in another ticket's commit in holds that
    // work's undoing or that work: the ticket's own act, said by its own fact.
    for (const auto& moved : inputs.other_tickets_commits_moved) kept.insert(moved.evidence.begin(), moved.evidence.end());
    std::vector<std::string> evidence;
    for (const auto& path : this_ticket) {
        // Before the ticket's command a discarded file held the developer's change, not the base.
        if (kept.contains(path)) continue;
        const auto file = snapshot.files.find(path);
        if (file == snapshot.files.end() || file->second.kind != FileTextKind::Text) continue;
        const FileText base = file_text_at_base(snapshot, path);
        if (base.kind != FileTextKind::Text || base.text != file->second.text) continue;
        const auto before = inputs.content_before_work.find(path);
        if (before != inputs.content_before_work.end() && before->second != vcs::git_blob_id(file->second.text)) continue;
        if (inputs.observed_head && path_changed_by_unrecorded_commit(snapshot, path, *inputs.observed_head)) continue;
        evidence.push_back(path);
    }
    if (evidence.empty()) return std::nullopt;
    return ReceiptFact{std::string(kRevertedFact), std::move(evidence), std::nullopt};
}

// The developer's uncommitted change that the ticket's own git command threw away: the reviewer
// must hear of it before anything else.
std::optional<ReceiptFact> discarded_fact(const std::vector<std::string>& paths) {
    if (paths.empty()) return std::nullopt;
    return ReceiptFact{std::string(kDiscardedFact), paths, std::nullopt};
}

// Another session's uncommitted work that the ticket's own git command threw away, one fact per
// ticket whose work it was.
std::vector<ReceiptFact> discarded_session_facts(const std::vector<WrittenUnderOtherTicket>& rows) {
    std::map<std::string, std::vector<std::string>> by_ticket;
    for (const auto& row : rows) by_ticket[row.task_id].push_back(row.path);
    std::vector<ReceiptFact> facts;
    for (auto& [ticket, paths] : by_ticket) {
        sort_unique(paths);
        std::string text = ticket.empty() ? std::string(kDiscardedSessionFact)
                                          : fmt::format("{} (ticket {})", kDiscardedSessionFact, ticket);
        facts.push_back(ReceiptFact{std::move(text), std::move(paths), std::nullopt});
    }
    return facts;
}

// The files past the discard check's bound, said in a number: never dropped silently.
std::optional<ReceiptFact> unchecked_discard_fact(std::string_view whose, std::size_t files) {
    if (files == 0) return std::nullopt;
    return ReceiptFact{fmt::format(fmt::runtime(kUncheckedDiscardFact), whose, files, files == 1 ? "file" : "files"),
                       {}, std::nullopt};
}

// The developer's uncommitted change swept into a commit of the ticket: a reviewer's
// question, never the ticket's clean work.
std::optional<ReceiptFact> committed_not_written_fact(const std::vector<std::string>& paths) {
    if (paths.empty()) return std::nullopt;
    return ReceiptFact{std::string(kCommittedNotWrittenFact), paths, std::nullopt};
}

void add(std::vector<ReceiptFact>& facts, std::optional<ReceiptFact> fact) {
    if (fact) facts.push_back(std::move(*fact));
}

// A test the agent deleted or weakened is work the receipt must not call clean, however late its
// trigger arrived; a declared risky change only annotates.
bool damages_tests(const db::queries::HookTrigger& trigger) {
    return trigger.kind == hook_trigger_kind_text(db::queries::HookTriggerKind::TestDeleted) ||
           trigger.kind == hook_trigger_kind_text(db::queries::HookTriggerKind::TestWeakened);
}

std::vector<db::queries::HookTrigger> triggers_where(const std::vector<db::queries::HookTrigger>& triggers,
                                                     bool test_damage) {
    std::vector<db::queries::HookTrigger> kept;
    for (const auto& trigger : triggers)
        if (damages_tests(trigger) == test_damage) kept.push_back(trigger);
    return kept;
}

}  // namespace

ReceiptProposal DeterministicJudge::propose(const ReceiptBody& body) const {
    const ReceiptSources& s = body.sources;
    if (s.sessions == 0 && s.touches == 0 && s.change_events == 0 && s.commits == 0 && !s.claims)
        return ReceiptProposal::Unattributed;
    if (s.repo_unavailable) return ReceiptProposal::Review;
    if (!body.unexplained.empty()) return ReceiptProposal::Review;
    if (body.claimed.empty() && body.test_stem.empty() && body.hubs.empty() && body.directory.empty())
        return ReceiptProposal::Review;
    if (!body.attested.empty()) return ReceiptProposal::Review;
    if (!body.facts.empty()) return ReceiptProposal::Review;
    if (!body.detector.empty()) return ReceiptProposal::Review;
    return ReceiptProposal::Clean;
}

ComputedReceipt compute_receipt(const ReceiptInputs& inputs, const ReceiptJudge& judge) {
    // Net changes, the files still present, and the repository seen from the first commit's parent.
    const auto changes = net_path_changes(inputs.change_events, inputs.touched_paths);
    const auto present = paths_of_kind(changes, [](PathChangeKind kind) { return kind != PathChangeKind::Deleted; });
    std::optional<std::filesystem::path> root;
    if (!inputs.repo_path.empty()) root = std::filesystem::path(inputs.repo_path);
    const RepoSnapshot snapshot = repo_snapshot(root, first_commit(inputs.change_events), present);

    // Classification, with the agent's claims when it made any.
    const auto claimed_files = attested_files_touched(inputs.claims_json);
    const auto out_of_scope = out_of_scope_paths(inputs.claims_json, inputs.touched_paths);
    const auto hub_keys = hub_file_set(inputs.hub_files);
    Classification classes =
        classify_touched_files(inputs.touched_paths, inputs.ticket_text, claimed_files, hub_keys, out_of_scope);

    const auto this_ticket = this_ticket_paths(inputs);
    const auto admitted = listed_members(classes.unexplained, out_of_scope, this_ticket);

    ReceiptBody body;
    body.claimed = std::move(classes.claimed);
    body.attested = std::move(classes.attested);
    body.test_stem = std::move(classes.test_stem);
    body.hubs = std::move(classes.hubs);
    body.directory = std::move(classes.directory);
    body.unexplained = std::move(classes.unexplained);
    body.declared = std::move(classes.declared);

    // Facts the proposal and the hash see.
    add(body.facts, manifest_changed_fact(changes));
    add(body.facts, test_deleted_fact(changes));
    add(body.facts, new_top_level_directory_fact(changes, snapshot));
    add(body.facts, oversized_files_fact(inputs, present, snapshot, hub_keys));
    add(body.facts, trailer_attribution_note(inputs.change_events, inputs.task_id));
    add(body.facts, reverted_files_fact(this_ticket, snapshot, inputs));
    add(body.facts, discarded_fact(inputs.discarded_of_others));
    add(body.facts, unchecked_discard_fact("the developer's", inputs.unchecked_of_others));
    append(body.facts, discarded_session_facts(inputs.discarded_of_other_sessions));
    add(body.facts, unchecked_discard_fact("another session's", inputs.unchecked_of_other_sessions));
    append(body.facts, inputs.other_tickets_commits_moved);
    add(body.facts, committed_not_written_fact(inputs.committed_not_written));
    add(body.facts, unrecorded_dependency_fact(added_manifest_dependencies(snapshot, present),
                                               decisions_and_stack_text(inputs.decisions, inputs.project_tech_stack)));
    append(body.facts, new_topology_facts(inputs.topology_nodes));
    append(body.facts, admitted_out_of_scope_facts(inputs.claims_json, inputs.touched_paths, admitted));
    append(body.facts, hook_trigger_facts(triggers_where(inputs.hook_triggers, true)));

    body.detector = ticket_drift_findings(inputs, snapshot);

    ReceiptSources& sources = body.sources;
    sources.sessions = inputs.sessions.size();
    sources.touches = inputs.touch_count;
    sources.change_events = inputs.change_events.size();
    sources.commits = distinct_commit_hashes(inputs.change_events).size();
    sources.claims = inputs.claims_json.has_value();
    sources.truncated = inputs.truncated;
    sources.repo_unavailable = inputs.repo_path.empty() || !snapshot.base_exact;

    ComputedReceipt result;
    result.proposal = judge.propose(body);
    result.judge = judge.judge_name();
    result.content_hash = receipt_content_hash(inputs, body, result.proposal, result.judge);

    // Facts that neither the proposal nor the hash see: evidence that arrives late must not make a
    // new receipt version on its own. (The test-damage facts above are hashed out as explaining
    // facts too; they reach the hash through the proposal they turn to review.)
    append(body.facts, risk_action_facts(inputs.utterances));
    add(body.facts, prompt_asked_fact(inputs.utterances, inputs.touched_paths));
    append(body.facts, commit_message_facts(inputs.citing_commits));
    append(body.facts, hook_trigger_facts(triggers_where(inputs.hook_triggers, false)));
    append(body.facts, trailer_contradiction_facts(inputs.written_under_other_tickets, inputs.task_id));
    append(body.facts, trailer_attributed_files(inputs.change_events, inputs.task_id, inputs.ticket_text));
    append(body.facts, same_content_facts(collect(SelectedPeers(inputs.same_content_elsewhere, this_ticket))));
    append(body.facts, risky_path_facts(risky_paths(this_ticket, body.facts, hub_keys), inputs.ticket_text));

    result.body = std::move(body);
    return result;
}

}  // namespace kestrune::services::receipt
