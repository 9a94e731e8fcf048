// The tool table: one entry per route of the local API's MCP set (the server's own activity
// report aside), named kestrune_<verb>_<thing> as the agent instructions the program writes name
// them.
#include <nlohmann/json.hpp>

#include "mcp_server/tool_table.hpp"

namespace kestrune::mcp_server {
namespace {

using P = ParamType;
using Id = RouteSpec::ProjectId;

// Shared by hint(), so that each tool taking the argument describes it in the same words. The text
// only informs the agent: the member name and its bound come from hint() and kTextBounds.
constexpr std::string_view kHintDescription =
    "Your agent session id (the Kestrune hooks tell it to you), so this work is attributed to your session and "
    "ticket.";
constexpr std::string_view kCwdDescription = "Your working folder, when it is not the project's root.";
// The numbers here are prose for the agent. The range is enforced through limit(), whose 1 and 500
// must change together with this text, while the 100 is set nowhere in the table.
constexpr std::string_view kLimitDescription = "Items per page (at most 500; 100 when left out).";
constexpr std::string_view kAfterDescription = "The previous page's next_cursor, to read the next page.";
constexpr std::string_view kTaskIdDescription = "The task's id.";

// Beyond every decision the tool reads for one answer (200 pages of 500).
constexpr std::int64_t kMaxDecisionOffset = 100000;
// The most the drift reports' route takes as a count (an unsigned 32-bit one); beyond any list of
// reports, history of events or pages of a node, so the counts whose routes take more (the version
// events' limit, a node's chunk) are stated and refused past the same bound, rather than past what
// the server's integers hold, unstated.
constexpr std::int64_t kMaxCount = 4294967295;

// The longest value of each text argument, in characters, by its name in every tool that takes it,
// so that an oversized one is refused before any step of the tool runs. Others: kDefaultTextChars.
// Ids (32 characters), cursors and words are bounded by the tool alone; the free texts by what the
// app takes of the member they fill, in bytes, stated in the characters that fit there in any
// script (a 255-byte name takes 63 characters, Latin or Han alike).
constexpr std::size_t kIdChars = 128;
// For arguments that are a single term of a vocabulary rather than an id or free text.
constexpr std::size_t kWordChars = 256;
// build_table() matches these rows by argument name alone, so one row covers that name in each
// tool that declares it as a string. The stated sizes are divided by four where
// chars_in_any_script is used: 10000 bytes become 2500 characters, 50000 become 12500. A string
// argument without a row, such as `scope` or `sections`, keeps the default of 8192 / 4 = 2048
// characters.
constexpr std::pair<std::string_view, std::size_t> kTextBounds[] = {
    {"task_id", kIdChars},
    {"phase_id", kIdChars},
    {"receipt_id", kIdChars},
    {"node_id", kIdChars},
    {"entity_id", kIdChars},
    {"after", 1024},
    {"map_kind", kWordChars},
    {"map_scope_level", kWordChars},
    {"entity_type", kWordChars},
    {"agent_session_hint", chars_in_any_script(256)},
    {"agent_name", chars_in_any_script(256)},
    {"name", chars_in_any_script(255)},
    {"cwd", chars_in_any_script(4000)},
    {"intent_text", chars_in_any_script(4000)},
    {"decision", chars_in_any_script(10000)},
    {"rationale", chars_in_any_script(50000)},
    {"alternatives_considered", chars_in_any_script(50000)},
    {"spec", chars_in_any_script(50000)},
    {"acceptance_criteria", chars_in_any_script(50000)},
    {"body", chars_in_any_script(10000)},
    // A command line may carry a script; the tool reads it itself, nothing sends it on.
    {"command", 32768},
};

// Optional, and without a bound of its own here: the `add` step in build_table() finds the name in
// kTextBounds and sets 256 / 4 = 64 characters. Renaming the argument without its row there would
// silently give it the default bound.
Param hint() { return {"agent_session_hint", P::String, false, kHintDescription}; }
Param cwd() { return {"cwd", P::String, false, kCwdDescription}; }
// The values are positional: the empty braces are `choices`, then come minimum 1 and maximum 500.
// Tools whose `limit` has another range or default write the parameter out themselves instead of
// calling this.
Param limit() { return {"limit", P::Integer, false, kLimitDescription, {}, 1, 500}; }
// A cursor is passed back as the previous answer gave it, so it has no format to check, just a
// length. It goes with limit() in each list that pages by cursor; kestrune_list_decisions pages by
// offset instead.
Param after() { return {"after", P::String, false, kAfterDescription}; }
// Required unless the caller says otherwise, because most uses fill a `{task_id}` path segment,
// which cannot be left out. Pass false only where the id travels in the body and its absence has a
// meaning, as in kestrune_set_active_ticket, where it clears the ticket.
Param task_id(bool required = true) { return {"task_id", P::String, required, kTaskIdDescription}; }

// The bounds of the texts within are the app's own (a certificate's sections as a decision).
constexpr std::string_view kCertificateShape = R"({"properties":{
  "definitions":{"type":"string","maxLength":10000},"premises":{"type":"string","maxLength":10000},
  "analysis":{"type":"string","maxLength":10000},"edge_cases":{"type":"string","maxLength":10000},
  "counterexample":{"type":"string","maxLength":10000},"formal_conclusion":{"type":"string","maxLength":10000},
  "answer":{"type":"string","enum":["YES","NO","PARTIAL"]}},
  "required":["definitions","premises","analysis","counterexample","formal_conclusion","answer"],
  "additionalProperties":false})";
// The three lists must be present but may be empty, since no minimum length is stated; `notes` may
// be left out. Unknown members are refused at both levels by additionalProperties. The text must
// stay valid JSON, as it is merged into the parameter's schema.
constexpr std::string_view kClaimsShape = R"({"properties":{
  "files_touched":{"type":"array","items":{"type":"string","maxLength":1024}},
  "out_of_scope":{"type":"array","items":{"type":"string","maxLength":1000}},
  "acceptance_evidence":{"type":"array","items":{"type":"object","properties":{
    "criterion":{"type":"string","maxLength":1000},"evidence":{"type":"string","maxLength":2000}},
    "required":["criterion","evidence"],"additionalProperties":false}},
  "notes":{"type":"string","maxLength":4000}},
  "required":["files_touched","out_of_scope","acceptance_evidence"],"additionalProperties":false})";
// Describes one entry of the array, hence `items` at the top. Only `path` and `answer` are
// required, so the shape does not tie `criterion` or `task_id` to a particular answer. The nested
// `task_id` gets its 128 from this text and not from kTextBounds, which reaches top-level
// parameters alone; keep it equal to kIdChars.
constexpr std::string_view kJustifyFilesShape = R"({"items":{"type":"object","properties":{
  "path":{"type":"string","maxLength":4096},"answer":{"type":"string","enum":["criterion","reattribute","not_mine"]},
  "criterion":{"type":"string","maxLength":200},"task_id":{"type":"string","maxLength":128}},"required":["path","answer"],
  "additionalProperties":false}})";

// Entries are positional: name, description, parameters, whether related projects may be named,
// what runs, and optionally how to start it without holding a thread. The order of the `add` calls
// is the order agents see. An argument name in a route's path, query or body must match a declared
// parameter. The `project` argument is not listed in any entry: effective_params() supplies it
// where the fourth value is true.
ToolTable build_table() {
    ToolTable tools;
    // Takes the spec by value so that its parameters can be completed before it is stored.
    const auto add = [&tools](ToolSpec spec) {
        for (auto& param : spec.params) {
            for (const auto& [name, bound] : kTextBounds) {
                // The type is tested as well as the name, so an integer or object that shares a
                // name with a text argument gets no length. A match replaces any max_chars written
                // in the entry itself; a bound for a listed name is therefore changed in
                // kTextBounds.
                if (param.type == P::String && param.name == name) param.max_chars = bound;
            }
        }
        tools.push_back(std::move(spec));
    };

    // Orientation.
    add({"kestrune_get_project_context",
         "Load the project's goal, tech stack, constraints and non-goals plus the active ticket; call it at the start "
         "of a session and after context compaction.",
         {}, true, run_get_project_context});
    // Two routes run in order: the intent is posted, then the map is read with `intent_text` sent
    // again under the name `scope`. The three map filters go only to the second. If the map read
    // fails, the answer still carries the intent plus a `map_error`, and is not marked as an
    // error.
    add({"kestrune_declare_intent",
         "Declare what you are about to do for the user's latest message; answers the full project map and ranked "
         "starting points to read before exploring by hand.",
         {{"intent_text", P::String, true, "What you are about to do, in the user's words or your own."},
          {"task_id", P::String, false,
           "The ticket this work is for: your session's writes are attributed to it. Left out, your session keeps "
           "the ticket of its earlier intent, or else takes the project's active ticket."},
          hint(),
          cwd(),
          {"map_kind", P::String, false, "Only map entries of this node kind (rule, spec, standard, …)."},
          {"map_scope_level", P::String, false, "Only map entries of this scope level."},
          {"include_hidden", P::Boolean, false, "Also list nodes hidden from the map."}},
         false, run_declare_intent});
    add({"kestrune_get_architecture", "Read the project's architecture document in full.", {}, true,
         forward_to({"GET", "/architecture"})});
    // Offsets are turned into cursor pages by reading from the newest decision on. Offset 120 with
    // limit 50 needs 170 decisions: one route page of 170 is read, the first 120 are skipped, and
    // next_offset is 170 if more remain. Offset 900 with limit 100 needs 1000, read as two pages
    // of 500. The minimums of 0 and 1 keep that sum positive, and the maximums keep it far from
    // overflow.
    add({"kestrune_list_decisions",
         "List the project's binding decisions, newest first; pass full: true for their whole text and page with "
         "offset until next_offset is null.",
         {{"full", P::Boolean, false, "Whole decisions (rationale, alternatives, forbids) instead of one line each."},
          {"offset", P::Integer, false, "How many decisions to skip: 0 first, then the previous next_offset.", {}, 0,
           kMaxDecisionOffset},
          {"limit", P::Integer, false, "Decisions per page (at most 100; 50 when left out).", {}, 1, 100}},
         true, run_list_decisions});
    // `command` must stay required: run_check_constraint() dereferences the argument without
    // testing that it is there. The tool then walks the decisions in pages of 500 without stopping
    // at the first match, so one answer can name several decisions.
    add({"kestrune_check_constraint",
         "Check a shell command before running it: answers the project's constraints and the decisions whose "
         "forbidden commands it runs (same program and sub-command, flags in any order or short form), with the "
         "part of the command and the words that matched. forbidden: false means only that no recorded decision "
         "forbids those words, not that the command is safe.",
         {{"command", P::String, true, "The command line you intend to run."}}, true, run_check_constraint});
    // Id::Body also puts the project's id into the posted object, beside the members listed. By
    // their rows in kTextBounds, `decision` takes 2500 characters and `rationale` 12500.
    add({"kestrune_log_decision",
         "Record a genuine design decision (or a deviation from an earlier one) with its rationale, so later work "
         "follows it.",
         {{"decision", P::String, true, "The decision, one or two sentences."},
          {"rationale", P::String, true, "Why it was decided."},
          {"alternatives_considered", P::String, false, "What else was weighed and why it lost."},
          task_id(false),
          {"agent_name", P::String, false, "Your agent's name, shown as the decision's author."}},
         true, forward_to({"POST", "/decision", {}, {"decision", "rationale", "alternatives_considered", "task_id", "agent_name"}, Id::Body})});

    // The ticket and the plan.
    add({"kestrune_get_active_ticket",
         "Read the active ticket and the exact `Kestrune-Ticket: <task id>` line to end commit messages with.", {},
         false, run_get_active_ticket});
    // Leaving `task_id` out is a real request, to clear the ticket, and all other arguments are
    // optional too. The final true makes the call send a JSON object even then. Id::None is
    // written out only because that flag follows it in RouteSpec.
    add({"kestrune_set_active_ticket",
         "Make a task the project's active ticket (leave task_id out to clear it) so your work is attributed to it.",
         {task_id(false), hint(), cwd()}, false,
         forward_to({"PUT", "/project/active-ticket", {}, {"task_id", "agent_session_hint", "cwd"}, Id::None, true})});
    // `task_id` fills the path and so is not repeated among the body members. `status` is
    // required, so the body has at least one member and the entry does not need sends_body.
    add({"kestrune_update_task_status",
         "Move a task on the board: in_progress when you start it, review when your work is ready (a receipt is "
         "built), done when accepted.",
         {task_id(),
          {"status", P::String, true, "The new status.", {"backlog", "pending", "in_progress", "review", "done"}},
          hint(),
          cwd()},
         true, forward_to({"PUT", "/task/{task_id}", {}, {"status", "agent_session_hint", "cwd"}})});
    add({"kestrune_list_phases", "List the project's phases in plan order.", {limit(), after()}, true,
         forward_to({"GET", "/project/phases", {"limit", "after"}})});
    add({"kestrune_get_phase", "Read one phase of the plan.", {{"phase_id", P::String, true, "The phase's id."}}, true,
         forward_to({"GET", "/phase/{phase_id}"})});
    // `phase_id` goes into the path and the paging pair into the query. In kestrune_create_task
    // the same argument travels in the body instead; the route decides, not the parameter.
    add({"kestrune_list_tasks", "List the tasks of one phase.",
         {{"phase_id", P::String, true, "The phase's id."}, limit(), after()}, true,
         forward_to({"GET", "/phase/{phase_id}/tasks", {"limit", "after"}})});
    add({"kestrune_get_task", "Read one task: its spec, acceptance criteria and status.", {task_id()}, true,
         forward_to({"GET", "/task/{task_id}"})});
    add({"kestrune_create_task", "Add a task to a phase's backlog.",
         {{"phase_id", P::String, true, "The phase the task belongs to."},
          {"name", P::String, true, "The task's title."},
          {"spec", P::String, false, "What the task is to do."},
          {"acceptance_criteria", P::String, false, "How to tell it is done."}},
         true, forward_to({"POST", "/task", {}, {"phase_id", "name", "spec", "acceptance_criteria"}})});
    add({"kestrune_list_task_comments", "Read the comments on a task, oldest first.", {task_id()}, true,
         forward_to({"GET", "/task/{task_id}/comments"})});
    // The argument `body` is one member of the posted JSON object, not the whole of it: the
    // session hint is sent beside it.
    add({"kestrune_add_task_comment", "Comment on a task (a question, a finding, a hand-over note).",
         {task_id(), {"body", P::String, true, "The comment."}, hint()}, true,
         forward_to({"POST", "/task/{task_id}/comments", {}, {"body", "agent_session_hint"}})});
    // Reports live under `/tasks/`, while the task itself and its comments live under `/task/`.
    // The two spellings are separate routes and cannot be swapped.
    add({"kestrune_list_task_reports", "Read the reports filed on a task, newest first.", {task_id()}, false,
         forward_to({"GET", "/tasks/{task_id}/reports"})});
    // The empty braces skip choices, minimum and maximum to reach `shape`. The texts inside the
    // certificate and the claims are bounded by the maxLength values in those shapes, because
    // `add` looks at the outer parameter, whose type is Object.
    add({"kestrune_file_task_report",
         "File your report on a task: a reasoning certificate and, optionally, claims of the files you touched and the "
         "evidence for each acceptance criterion.",
         {task_id(),
          {"certificate", P::Object, true, "definitions, premises, analysis, edge_cases (may be left out), "
                                           "counterexample and formal_conclusion, each a text, and answer: YES, NO or "
                                           "PARTIAL.", {}, {}, {}, kCertificateShape},
          {"claims", P::Object, false, "files_touched, out_of_scope and acceptance_evidence, each a list (may be empty; an "
                                       "acceptance_evidence entry is a criterion and its evidence, both texts), and notes "
                                       "(may be left out).", {}, {}, {}, kClaimsShape},
          hint()},
         true, forward_to({"POST", "/tasks/{task_id}/reports", {}, {"certificate", "claims", "agent_session_hint"}})});
    // `receipt_id` fills the path; the array of files is sent as one body member, in the shape
    // given by kJustifyFilesShape.
    add({"kestrune_justify_receipt",
         "Account for the files a receipt judged: each meets a criterion, belongs to another task, or is not yours. "
         "The answer lists the files whose answer recorded nothing under ignored, and why under ignored_reasons.",
         {{"receipt_id", P::String, true, "The receipt's id (or its ticket's task id)."},
          {"files", P::Array, true, "One entry per file: path, answer, and criterion or task_id.", {}, {}, {}, kJustifyFilesShape},
          hint()},
         false, forward_to({"POST", "/receipts/{receipt_id}/justify", {}, {"files", "agent_session_hint"}})});

    // Context nodes and the map.
    add({"kestrune_get_node",
         "Open a context node (spec, rule, standard); a long one answers an outline: ask for sections, a chunk, or "
         "full: true.",
         {{"node_id", P::String, true, "The node's id."},
          {"sections", P::String, false, "Comma-separated section ids of the outline to read."},
          {"full", P::Boolean, false, "The whole text, however long."},
          {"chunk", P::Integer, false, "Which page of a long text to read (0 first).", {}, 0, kMaxCount}},
         true, forward_to({"GET", "/spec/node/{node_id}", {"sections", "full", "chunk"}})});
    add({"kestrune_spec_neighbors",
         "Walk from a context node to the nodes it links and the code files it governs.",
         {{"node_id", P::String, true, "The node's id."}}, false,
         forward_to({"GET", "/spec/node/{node_id}/neighbors"})});
    add({"kestrune_list_context_nodes", "List the project's active context nodes, newest first.", {limit(), after()},
         false, forward_to({"GET", "/project/context-nodes", {"limit", "after"}})});
    // Calls the same route as the second step of kestrune_declare_intent, but the text argument is
    // already named `scope` here, so nothing is renamed. Id::Query adds the project's id to the
    // query.
    add({"kestrune_get_context_pointers",
         "Answer the project map and ranked starting points for a piece of text (what kestrune_declare_intent "
         "answers, without declaring anything).",
         {{"scope", P::String, true, "The text to find starting points for."},
          {"map_kind", P::String, false, "Only map entries of this node kind."},
          {"map_scope_level", P::String, false, "Only map entries of this scope level."},
          {"include_hidden", P::Boolean, false, "Also list nodes hidden from the map."}},
         true,
         forward_to({"GET", "/context-pointers", {"scope", "map_kind", "map_scope_level", "include_hidden"}, {}, Id::Query})});
    // Here `scope` is a path or an area, whereas in kestrune_get_context_pointers it is free text.
    // A row for that name in kTextBounds would bound both tools at once.
    add({"kestrune_resolve_context", "List the rules, specs and standards that apply in a scope (a path or an area).",
         {{"scope", P::String, true, "The path or area."}}, false,
         forward_to({"GET", "/context-resolve", {"scope"}, {}, Id::Query})});
    add({"kestrune_get_staleness", "Tell how far the project's map of context nodes can be trusted (age, pending changes).",
         {}, true, forward_to({"GET", "/project/staleness"})});
    // The long run of empty braces reaches the last field, non_empty, so an empty search text is
    // refused. The argument `query` is sent as `q`. The double braces around that pair matter:
    // with a single pair, the list would read as two separate arguments, `query` and `q`.
    add({"kestrune_search", "Search the plan and the context nodes by words; at most 20 hits, best first.",
         {{"query", P::String, true, "The words to search for.", {}, {}, {}, {}, {}, true}}, true,
         forward_to({"GET", "/search", {{"query", "q"}}})});
    // `entity_type` is left as free text rather than given choices, so a kind is not checked
    // against a list here. The limit starts at 1, since leaving it out is how to ask for the whole
    // history.
    add({"kestrune_get_version_events", "Read the change history of one plan entity (a phase, a task, …).",
         {{"entity_type", P::String, true, "The entity's kind: project, phase, task, decision, …"},
          {"entity_id", P::String, true, "The entity's id."},
          {"limit", P::Integer, false, "How many events, newest first (all when left out).", {}, 1, kMaxCount}},
         true, forward_to({"GET", "/version/events", {"entity_type", "entity_id", "limit"}})});

    // The code's topology.
    add({"kestrune_topology_query",
         "Look up one node of the code's topology (a file, a module, a route) with its inbound and outbound edges "
         "and neighbours.",
         {{"node_id", P::String, true, "The topology node's id."}}, false,
         forward_to({"GET", "/project/topology/node/{node_id}"})});
    add({"kestrune_get_topology", "Read the whole topology graph of the project's code and its latest run.", {}, false,
         forward_to({"GET", "/project/topology"})});
    add({"kestrune_get_topology_summary",
         "Summarise the code's topology: counts by kind and by reader, the ten best-connected nodes, the latest run.",
         {}, false, forward_to({"GET", "/project/topology/summary"})});
    add({"kestrune_list_topology_runs", "List the 50 newest topology runs, newest first.", {}, false,
         forward_to({"GET", "/project/topology/runs"})});
    add({"kestrune_rebuild_topology", "Queue a fresh topology pass over the project's code.", {}, false,
         forward_to({"POST", "/project/topology/rebuild"})});
    // The same function serves twice. start_later hands it a callback and frees the calling
    // thread, while `run` wraps it in waiting_for(), which blocks on a promise until the callback
    // fires. start_watch_topology must therefore call `done` exactly once: without a call the wait
    // would not end, and a second would set the promise again. The 2000 in the text repeats
    // kDefaultWatch in tool_steps.cpp; change both together.
    add({"kestrune_watch_topology",
         "Wait a few seconds for topology changes and answer the deltas that arrived (the topology event stream).",
         {{"wait_ms", P::Integer, false, "How long to listen, in milliseconds (at most 30000; 2000 when left out).", {}, 1, 30000}},
         false, waiting_for(start_watch_topology), start_watch_topology});

    // Hooks, drift, enforcement, settings, related projects.
    add({"kestrune_list_hooks", "List the project's hook definitions, newest first.", {limit(), after()}, true,
         forward_to({"GET", "/project/hooks", {"limit", "after"}})});
    // The choices are the complete set of values accepted, so a new agent event has to be added
    // here before an agent can ask for its hooks.
    add({"kestrune_get_hooks_for_event", "List the active hooks that run at one agent event.",
         {{"trigger_event", P::String, true, "The agent event.",
           {"session_start", "user_prompt_submit", "pre_tool_use", "post_tool_use", "stop", "pre_compact",
            "pre_shell_execution"}}},
         false, forward_to({"GET", "/hooks", {"trigger_event"}})});
    // The tool takes no arguments; Id::Body makes the project's id the input of the posted object.
    add({"kestrune_run_drift_check",
         "Check the code against the plan and the constraints now (an explicit drift review); answers the report.", {},
         false, forward_to({"POST", "/drift/check", {}, {}, Id::Body})});
    // Written out instead of using limit(), because this route accepts 0 and counts far above 500.
    // It has no cursor, so a longer list is read by raising the count.
    add({"kestrune_list_drift_reports", "List the project's drift reports, newest first.",
         {{"limit", P::Integer, false, "How many reports (20 when left out).", {}, 0, kMaxCount}}, false,
         forward_to({"GET", "/drift/reports", {"limit"}})});
    add({"kestrune_get_enforcement_coverage", "Tell how many constraints and decisions are enforced by checks.", {}, true,
         forward_to({"GET", "/enforcement/coverage"})});
    add({"kestrune_get_project_settings", "Read the project's settings as agents see them.", {}, true,
         forward_to({"GET", "/project/settings"})});
    // The one argument is optional, so the final true is needed for a call without it to send a
    // JSON object as well.
    add({"kestrune_update_project_settings",
         "Read-only for agents: the project's settings are the developer's to change in Kestrune; this changes "
         "nothing (report_hook_enabled is refused) and answers the settings as they stand.",
         {{"report_hook_enabled", P::Boolean, false, "Not for agents: the developer turns the report hook on or off."}},
         false, forward_to({"PUT", "/project/settings", {}, {"report_hook_enabled"}, Id::None, true})});
    // Not open to related projects itself: it answers from the agent's own project, and the ids it
    // gives are the values for `project` elsewhere.
    add({"kestrune_list_related_projects",
         "List the projects this one is linked to; pass one's id as `project` to other tools to read or update it.", {},
         false, forward_to({"GET", "/project/related-projects"})});
    return tools;
}

}  // namespace

// The table is built on the first call and shared from then on; the language guarantees that
// simultaneous first calls build it once. The reference stays valid until the program's static
// objects are destroyed, and callers get it const, so an entry cannot change after the build.
const ToolTable& tool_table() {
    static const ToolTable table = build_table();
    return table;
}

}  // namespace kestrune::mcp_server
