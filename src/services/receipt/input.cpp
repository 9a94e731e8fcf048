/*
 * Collects the facts a ticket's receipt is built from into one ReceiptInputs. The gathering
 * follows the ticket to its phase and project, takes the ticket's creation time as the window
 * start for many reads, and fills the fields in an order that matters: sessions lead to the
 * dropped hook calls, change events and touches lead to the touched paths, and those lead to
 * provenance and topology. A failed read ends the gathering with its error, apart from the reads
 * of utterances and hook triggers, which a receipt can do without.
 */
#include "services/receipt/input.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "db/queries/decisions.hpp"
#include "db/queries/hook_call_drops.hpp"
#include "db/queries/hook_triggers.hpp"
#include "db/queries/phases.hpp"
#include "db/queries/project_roots.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/receipt_inputs.hpp"
#include "db/queries/receipt_inputs_ticket.hpp"
#include "db/queries/repo_cursor.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/task_reports.hpp"
#include "db/queries/tasks.hpp"
#include "db/queries/utterances.hpp"
#include "db/queries/work_intents.hpp"
#include "logging/log.hpp"
#include "services/decisions/decision_json.hpp"
#include "services/monitor/artifact_purge.hpp"
#include "services/monitor/project_root.hpp"
#include "services/receipt/brought_in_work.hpp"
#include "services/receipt/commit_work_moved.hpp"
#include "services/receipt/discarded_work.hpp"
#include "services/receipt/input_queries.hpp"
#include "services/receipt/input_sql.hpp"
#include "services/receipt/path_rules.hpp"
#include "services/receipt/send_back.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::input";
constexpr std::string_view kKestruneFolder = ".kestrune/";
// Files named by the fact of another actor's committed work; a commit of more names them all the
// same way, and the proposal turns on the first.
constexpr std::int64_t kMaxCommittedNotWritten = 500;
// The files whose content before the ticket's work the reverted check reads; past them it reads
// the base alone.
constexpr std::int64_t kMaxContentBeforeWork = 2000;

// Joins what the ticket asks for: spec, acceptance criteria and human comments, parted by spaces.
// Send-back comments are left out because they list flagged paths and commands; counted in, they
// would make the ticket seem to ask for the very work that was flagged.
std::string ticket_text(const db::queries::Task& task, const std::vector<std::string>& comment_bodies) {
    std::string comments;
    for (const std::string& body : comment_bodies) {
        if (is_send_back_comment(body)) continue;
        if (!comments.empty()) comments += ' ';
        comments += body;
    }
    return task.spec + " " + task.acceptance_criteria + " " + comments;
}

// Intent sessions first, then touch sessions, then change-event sessions, each id once.
std::vector<std::string> ticket_sessions(const std::vector<db::queries::WorkIntent>& intents,
                                         const std::vector<std::string>& touch_sessions,
                                         const std::vector<std::string>& change_sessions) {
    std::vector<std::string> sessions;
    std::unordered_set<std::string> seen;
    // The first sight of an id fixes its place: intents with A and B, touches with B and C, and
    // change events with A and D give A, B, C, D.
    auto add = [&](const std::string& id) {
        if (seen.insert(id).second) sessions.push_back(id);
    };
    for (const db::queries::WorkIntent& intent : intents) {
        if (intent.session_id) add(*intent.session_id);
    }
    for (const std::string& id : touch_sessions) add(id);
    for (const std::string& id : change_sessions) add(id);
    return sessions;
}

std::string compact_json_or_null(std::string_view text) { return util::json::write(parse_json_or_null(text)); }

// The read is by project and takes no window start, so decisions are not limited to the time of
// the ticket; a project without decisions gives an empty array.
Result<std::string> decisions_json(db::Connection& connection, const std::string& project_id) {
    auto decisions = db::queries::list_decisions_for_project(connection, project_id);
    if (!decisions) return fail(decisions.error());
    util::json::Writer writer;
    writer.begin_array();
    for (const db::queries::Decision& decision : *decisions) decisions::write_decision_json(writer, decision);
    writer.end_array();
    return writer.take();
}

// The path of the connected repository wins over the remembered project root. With neither, the
// result is an empty string and not an error, so this step does not stop the gathering.
Result<std::string> repository_path(db::Connection& connection, const std::string& project_id) {
    auto connected = db::queries::repo_connection_path(connection, project_id);
    if (!connected) return fail(connected.error());
    if (*connected) return std::move(**connected);
    if (auto remembered = monitor::remembered_project_root(project_id)) return remembered->string();
    return std::string();
}

// The working-tree changes that the ticket's git command made by bringing in someone else's
// commits are none of the ticket's work: its files are not its changes for that.
void drop_changes_brought_in(std::vector<ChangeEventRow>& rows,
                             const std::vector<std::pair<std::string, std::string>>& brought_in) {
    if (brought_in.empty()) return;
    // A change is matched by path and timestamp together, so another change to the same file at
    // another time stays. Events with a commit hash stay even when both match. The pairs are
    // compared as they come, so their paths must already have the form slash_path gives.
    const std::set<std::pair<std::string, std::string>> dropped(brought_in.begin(), brought_in.end());
    std::erase_if(rows, [&](const ChangeEventRow& row) {
        return !row.git_commit_hash && dropped.contains({slash_path(row.file_path), row.timestamp});
    });
}

void apply_path_provenance(ReceiptInputs& inputs, db::queries::PathProvenance provenance) {
    for (db::queries::ForeignProvenancePath& foreign : provenance.foreign) {
        inputs.foreign_agent_paths.push_back(ForeignAgentPath{std::move(foreign.path), std::move(foreign.task_id)});
    }
    for (auto& [provenance_class, paths] : provenance.by_class) {
        inputs.provenance_paths.push_back(ProvenancePaths{provenance_class, std::move(paths)});
    }
    // Joined with the earlier value, so a cut in the change events is not hidden when the
    // provenance was read in full.
    inputs.truncated = inputs.truncated || provenance.truncated;
}

// The touched-list texts of other tickets' receipts as lists; a text that is not a JSON array of
// strings counts as an empty list (its ticket still counts).
std::vector<std::string> touched_list(std::string_view touched_json) {
    auto parsed = util::json::parse(touched_json);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> paths;
    for (const nlohmann::json& item : *parsed) {
        // One element that is not a string empties the whole list: ["a.md", 3] gives no path at
        // all, not just a.md.
        if (!item.is_string()) return {};
        paths.push_back(item.get<std::string>());
    }
    return paths;
}

}  // namespace

Result<monitor::AgentArtifactMatcher> receipt_artifact_matcher(db::Connection& connection,
                                                               const std::string& project_id,
                                                               std::vector<std::string> linked_worktrees) {
    auto effective = monitor::effective_agent_artifact_paths(connection, project_id, std::move(linked_worktrees));
    if (!effective) return fail(effective.error());
    std::vector<std::string> paths = monitor::merge_unique_paths(*effective);
    // Added after the effective paths are merged, so the matcher is built with this folder
    // whatever the project's own list holds.
    paths.emplace_back(kKestruneFolder);
    return monitor::build_agent_artifact_matcher(paths);
}

// Merges the paths of change events and touches into one sorted list without repeats. The artifact
// test and the set both work on the slash form, so two spellings that slash_path makes equal count
// once. An event with an old path offers both names, so a renamed file can appear under each of
// them.
std::vector<std::string> collect_touched_paths(const std::vector<ChangeEventRow>& change_events,
                                               const std::vector<std::string>& touch_paths,
                                               const monitor::AgentArtifactMatcher& matcher) {
    std::set<std::string> touched;
    auto offer = [&](std::string_view raw) {
        if (raw.empty()) return;
        std::string path = slash_path(raw);
        if (monitor::is_agent_artifact(matcher, path)) return;
        touched.insert(std::move(path));
    };
    for (const ChangeEventRow& event : change_events) {
        offer(event.file_path);
        if (event.old_file_path) offer(*event.old_file_path);
    }
    for (const std::string& path : touch_paths) offer(path);
    return scan_file_paths(std::vector<std::string>(touched.begin(), touched.end()));
}

// Names the files outside any folder that at least half of the other tickets' latest receipts
// touched. With fewer than kHubMinReceipts receipts the list is empty, as a share of so few would
// say little.
Result<std::vector<std::string>> hub_files_for_ticket(db::Connection& connection, const std::string& project_id,
                                                      const std::string& task_id) {
    auto texts = db::queries::other_tickets_latest_touched_json(connection, project_id, task_id, kHubReceiptsRead);
    if (!texts) return fail(texts.error());
    std::vector<std::string> hubs;
    if (texts->size() < kHubMinReceipts) return hubs;
    std::map<std::string, std::size_t> counts;
    for (const std::string& text : *texts) {
        // One set per receipt, so a name that a list holds twice raises its count by one only; the
        // count is then a number of receipts.
        std::set<std::string> names;
        for (const std::string& path : touched_list(text)) {
            std::string key = path_key(path);
            // A key with a slash lies in a folder and is passed over: readme.md can become a hub,
            // docs/readme.md cannot.
            if (key.find('/') != std::string::npos) continue;
            names.insert(std::move(key));
        }
        for (const std::string& name : names) ++counts[name];
    }
    for (const auto& [name, count] : counts) {
        // Doubling the count avoids a rounded half: of 7 receipts, 4 give 8 and make a hub, 3 give
        // 6 and do not, while 7 / 2 in integers would let 3 pass. A receipt with an unreadable
        // list still counts among the 7.
        if (2 * count >= texts->size()) hubs.push_back(name);
    }
    return hubs;
}

Result<ReceiptInputs> gather_receipt_inputs(db::Connection& connection, const std::string& task_id,
                                            std::vector<std::string> linked_worktrees) {
    // The task row names the phase and the phase row names the project, so the three reads have to
    // follow this order.
    auto task = db::queries::get_task_row(connection, task_id);
    if (!task) return fail(task.error());
    auto phase = db::queries::get_phase_row(connection, task->phase_id);
    if (!phase) return fail(phase.error());
    auto project = db::queries::read_project(connection, phase->project_id);
    if (!project) return fail(project.error());

    ReceiptInputs inputs;
    inputs.project_id = project->id;
    inputs.task_id = task->id;
    inputs.task_name = task->name;
    inputs.phase_name = phase->name;
    inputs.phase_status = phase->status;
    inputs.phase_path_globs = phase->path_globs;
    inputs.window_start = task->created_at;
    // References into inputs, not copies: the fields behind them must keep their values until the
    // last read below.
    const std::string& project_id = inputs.project_id;
    const std::string& window_start = inputs.window_start;

    auto comments = db::queries::human_comment_bodies(connection, task_id);
    if (!comments) return fail(comments.error());
    inputs.ticket_text = ticket_text(*task, *comments);

    auto intents = db::queries::list_work_intents_for_task(connection, task_id);
    if (!intents) return fail(intents.error());
    // Intents recorded under another project are dropped here, which also keeps them from adding
    // sessions below.
    for (db::queries::WorkIntent& intent : *intents) {
        if (intent.project_id == project_id) inputs.intents.push_back(std::move(intent));
    }

    auto touch_sessions =
        touch_column_in_window(connection, db::queries::TouchColumn::SessionId, project_id, task_id, window_start);
    if (!touch_sessions) return fail(touch_sessions.error());
    auto moved_in = db::queries::confirmed_moved_in_paths(connection, project_id, task_id);
    if (!moved_in) return fail(moved_in.error());
    auto change_sessions = db::queries::change_event_session_rows(connection, project_id, task_id, window_start, *moved_in);
    if (!change_sessions) return fail(change_sessions.error());
    inputs.sessions = ticket_sessions(inputs.intents, *touch_sessions, *change_sessions);
    // Needs the finished session list: the drops are looked up for those sessions, so one left out
    // above would be left out here too.
    auto dropped = db::queries::sessions_hook_call_drops(connection, project_id, inputs.sessions);
    if (!dropped) return fail(dropped.error());
    inputs.dropped_hook_calls = std::move(*dropped);

    auto touch_paths =
        touch_column_in_window(connection, db::queries::TouchColumn::Path, project_id, task_id, window_start);
    if (!touch_paths) return fail(touch_paths.error());
    inputs.touch_paths = std::move(*touch_paths);
    // Counts the touches as read, before artifacts are filtered out and repeats merged, so it can
    // exceed the number of touched paths they lead to.
    inputs.touch_count = inputs.touch_paths.size();

    // One read of the commits that name the ticket serves the change events and the citing commits.
    auto mentions =
        commits_naming_ticket(connection, project_id, task_id, inputs.task_name, window_start, kMaxCitingCommits);
    if (!mentions) return fail(mentions.error());
    auto events = ticket_change_events(connection, project_id, task_id, window_start, *mentions);
    if (!events) return fail(events.error());
    inputs.change_events = std::move(events->rows);
    // A plain assignment, so it has to come before apply_path_provenance, which can only add to
    // the flag.
    inputs.truncated = events->truncated;
    auto repo = repository_path(connection, project_id);
    if (!repo) return fail(repo.error());
    inputs.repo_path = std::move(*repo);
    auto brought_in = changes_brought_in_from_others(connection, project_id, task_id, window_start, inputs.repo_path);
    if (!brought_in) return fail(brought_in.error());
    // Has to run before collect_touched_paths; otherwise files that came in with someone else's
    // commits would count as touched by the ticket and be passed on to provenance and topology.
    drop_changes_brought_in(inputs.change_events, *brought_in);

    auto matcher = receipt_artifact_matcher(connection, project_id, std::move(linked_worktrees));
    if (!matcher) return fail(matcher.error());
    inputs.touched_paths = collect_touched_paths(inputs.change_events, inputs.touch_paths, *matcher);

    // This read and the topology read below are given touched_paths, so neither is asked about a
    // path the matcher left out.
    auto provenance = db::queries::window_path_provenance(connection, project_id, task_id, window_start,
                                                          inputs.touched_paths);
    if (!provenance) return fail(provenance.error());
    apply_path_provenance(inputs, std::move(*provenance));

    auto topology = ticket_topology_nodes(connection, project_id, task_id, window_start, inputs.touched_paths);
    if (!topology) return fail(topology.error());
    inputs.topology_nodes = std::move(*topology);

    // Prompts and commands enrich a receipt but are not needed for one.
    if (auto utterances = db::queries::task_utterances_since(connection, project_id, task_id, window_start)) {
        inputs.utterances = std::move(*utterances);
    } else {
        logging::warn(kTarget, "receipt say/do rows not read",
                      {{"task_id", task_id}, {"error", utterances.error().to_string()}});
    }

    inputs.citing_commits = citing_commits(*mentions, task_id);
    // The ticket's own commits, read once and handed to the three queries below that look in turn
    // for other tickets, other actors and other sessions.
    auto own_commits = ticket_commits_json(connection, project_id, task_id, inputs.task_name, window_start);
    if (!own_commits) return fail(own_commits.error());
    auto written =
        db::queries::agent_writes_for_other_tickets(connection, project_id, task_id, window_start, *own_commits);
    if (!written) return fail(written.error());
    for (db::queries::PathTicket& row : *written) {
        inputs.written_under_other_tickets.push_back(WrittenUnderOtherTicket{std::move(row.path), std::move(row.task_id)});
    }
    auto same_content = same_blob_peers(connection, project_id, task_id, window_start);
    if (!same_content) return fail(same_content.error());
    inputs.same_content_elsewhere = std::move(*same_content);

    auto committed_by_others = db::queries::committed_paths_of_other_actors(connection, project_id, task_id,
                                                                            window_start, *own_commits,
                                                                            kMaxCommittedNotWritten);
    if (!committed_by_others) return fail(committed_by_others.error());
    inputs.committed_not_written = std::move(*committed_by_others);
    // Another session's work in the ticket's commit is that session's: the receipt names its ticket
    // (or, for a session on none, says that its sessions did not write it).
    auto other_sessions = db::queries::committed_paths_of_other_sessions(connection, project_id, task_id, window_start,
                                                                         *own_commits, kMaxCommittedNotWritten);
    if (!other_sessions) return fail(other_sessions.error());
    for (db::queries::PathTicket& row : *other_sessions) {
        if (row.task_id.empty()) inputs.committed_not_written.push_back(std::move(row.path));
        else inputs.written_under_other_tickets.push_back(WrittenUnderOtherTicket{std::move(row.path), std::move(row.task_id)});
    }
    // Two reads filled this list, so a path found by both would stand twice. std::unique removes
    // only equal neighbours, hence the sort before it.
    std::sort(inputs.committed_not_written.begin(), inputs.committed_not_written.end());
    inputs.committed_not_written.erase(std::unique(inputs.committed_not_written.begin(), inputs.committed_not_written.end()),
                                       inputs.committed_not_written.end());

    auto committed_after = db::queries::paths_committed_after_work(connection, project_id, task_id, window_start,
                                                                   kMaxCommittedNotWritten);
    if (!committed_after) return fail(committed_after.error());
    inputs.committed_after_work = std::move(*committed_after);
    auto before_work = db::queries::content_before_work(connection, project_id, task_id, window_start, kMaxContentBeforeWork);
    if (!before_work) return fail(before_work.error());
    for (auto& row : *before_work) {
        // A row without a blob gets no entry, so its path is missing from the map just like one
        // past kMaxContentBeforeWork.
        if (row.blob_oid) inputs.content_before_work.emplace(std::move(row.path), std::move(*row.blob_oid));
    }
    auto observed = db::queries::observed_head(connection, project_id);
    if (!observed) return fail(observed.error());
    inputs.observed_head = std::move(*observed);

    // A failed read leaves the list as it was, and the gathering goes on without hook triggers.
    if (auto triggers = db::queries::list_task_hook_triggers(connection, project_id, task_id)) {
        inputs.hook_triggers = std::move(*triggers);
    }

    auto hubs = hub_files_for_ticket(connection, project_id, task_id);
    if (!hubs) return fail(hubs.error());
    inputs.hub_files = std::move(*hubs);

    // Like the discarded work below, this check is given repo_path, which is empty when no
    // repository is known.
    auto moved = other_tickets_commits_moved(connection, project_id, task_id, window_start, inputs.repo_path);
    if (!moved) return fail(moved.error());
    inputs.other_tickets_commits_moved = std::move(*moved);

    auto discarded = discarded_work(connection, project_id, task_id, window_start, inputs.repo_path);
    if (!discarded) return fail(discarded.error());
    // The developer's work and that of other sessions stay in separate fields, both for the
    // discarded lists and for the unchecked values that go with them.
    inputs.discarded_of_others = std::move(discarded->of_the_developer);
    inputs.discarded_of_other_sessions = std::move(discarded->of_other_sessions);
    inputs.unchecked_of_others = discarded->unchecked_of_the_developer;
    inputs.unchecked_of_other_sessions = discarded->unchecked_of_other_sessions;

    // Claims filed with a report wait until a stored receipt used them: they come first.
    auto claims = db::queries::current_claims_json_for_task(connection, task_id);
    if (!claims) return fail(claims.error());
    inputs.claims_json = std::move(*claims);

    auto decisions = decisions_json(connection, project_id);
    if (!decisions) return fail(decisions.error());
    inputs.decisions = std::move(*decisions);

    // These come from the project row read at the start; each text is parsed and written again
    // instead of being copied through.
    inputs.project_constraints = compact_json_or_null(project->constraints);
    inputs.project_non_goals = compact_json_or_null(project->non_goals);
    inputs.project_tech_stack = compact_json_or_null(project->tech_stack);
    return inputs;
}

}  // namespace kestrune::services::receipt
