// The developer's line typed while Claude Code (or Codex) is between two of its calls, then taken
// out by the agent's next call, at the shipped git poll, through the agent's installed hook commands
// run as it runs them (a shell call's PreToolUse hooks before the command, its PostToolUse hooks after).
// The typed change is made before the call began, so it stays the developer's, and the ticket's
// receipt names the line as discarded: as the session's first call or after another, beside the
// agent's own uncommitted Edit of the file too, whether the line is taken out by `sed -i`, a
// `python3 -c` rewrite or the Edit tool; a shell call's also with the typed change, judged, stored
// only after the call was reported (the Edit tool's too) or, judged before a shell call began, stored
// while it ran; and with git active just before the line is taken out (the file then back at HEAD's
// content): `git status` run first in the removing call, or as a call of its own just before it, of
// this session or of another, the removal's change judged after the call's report, judged before it
// and stored after, or stored before it. The same holds when the shell call's start never reached
// the program: stopped while the call's PreToolUse hooks ran and started again before its
// PostToolUse hooks, hung past the start recorder's deadline, or down; the call's report then
// carries its start. A whole-tree `git diff | git apply -R`, which names no file, takes the line
// out as its own write too, its change stored before the call's report, judged after it, or judged
// before it and stored after.
#include "e2e/hook_road_fixture.hpp"
#include "support/held_port.hpp"

namespace kestrune::e2e::hook_road {
namespace {

// How the agent takes the line out; `git diff | git apply -R` names no file (it reverses every
// uncommitted change of the work tree).
enum class Removal { Sed, PythonRewrite, EditTool, ReversePatch };

// What the session did before the developer typed.
enum class Earlier {
    Nothing,  // it started and declared its ticket: the typing comes before its first call
    Call,     // a shell call that named no file
    OwnEdit,  // its Edit of another line of the file, still uncommitted
};

// Where the change consumer is when the agent's call is reported.
enum class Behind {
    No,
    TypedStoredAfter,    // the typed change, judged, waits to be stored until then
    TypedStoredDuring,   // the typed change, judged before the call began, is stored once it has begun
    RemovalJudgedAfter,  // the call's change waits for its verdict until then
    RemovalStoredAfter,  // the call's change, judged, waits to be stored until then
    RemovalStoredBefore,  // the call's change is stored before its report comes
};

// Who runs `git status` (git refreshes its index) just before the line is taken out.
enum class Status {
    None,
    InTheCall,     // the removing call itself, first
    CallBefore,    // the session, as a call of its own just before
    OtherSession,  // another session's call just before
};

// How the shell call's start report was lost on its way to the program.
enum class StartLost {
    Restart,  // the program stopped while the call's PreToolUse hooks ran, started again before its PostToolUse
    Hung,     // the manifest's port takes the connection and never answers: the recorder's deadline passes
    Down,     // nothing listens on the manifest's port
};

struct Scene {
    Removal removal;
    Earlier earlier;
    Behind behind = Behind::No;
    Status status = Status::None;
    std::optional<StartLost> start_lost = std::nullopt;
    // The agent whose installed hooks run the session's shell calls (the Edit tool is Claude Code's).
    const char* agent = kClaude;
};

std::string name_of(const Scene& scene) {
    const char* removal[] = {"sed -i", "python3 -c rewrite", "Edit tool", "git diff | git apply -R"};
    const char* earlier[] = {"as the session's first call", "after another call", "beside its own Edit"};
    return std::string(removal[static_cast<int>(scene.removal)]) + ", " + earlier[static_cast<int>(scene.earlier)] +
           (scene.behind == Behind::TypedStoredAfter ? ", the typed change stored after the call's report" : "") +
           (scene.behind == Behind::TypedStoredDuring ? ", the typed change stored while the call ran" : "") +
           (scene.behind == Behind::RemovalJudgedAfter ? ", the call's change judged after its report" : "") +
           (scene.behind == Behind::RemovalStoredAfter ? ", the call's change judged before its report, stored after"
                                                       : "") +
           (scene.behind == Behind::RemovalStoredBefore ? ", the call's change stored before its report" : "") +
           (scene.status == Status::InTheCall ? ", after git status in the call" : "") +
           (scene.status == Status::CallBefore ? ", after a git status call" : "") +
           (scene.status == Status::OtherSession ? ", after another session's git status call" : "") +
           (scene.start_lost == StartLost::Restart ? ", the program restarted between the call's hooks" : "") +
           (scene.start_lost == StartLost::Hung ? ", the program hung while the call started" : "") +
           (scene.start_lost == StartLost::Down ? ", the program down while the call started" : "") +
           (std::string_view(scene.agent) == kCodex ? ", through Codex's hooks" : "");
}

std::vector<Scene> all_scenes() {
    std::vector<Scene> scenes;
    // First, while no other file holds an uncommitted change for the whole-tree reverse patch to
    // take out too.
    for (Behind behind : {Behind::RemovalStoredBefore, Behind::RemovalJudgedAfter, Behind::RemovalStoredAfter})
        scenes.push_back({Removal::ReversePatch, Earlier::Call, behind});
    scenes.push_back({Removal::ReversePatch, Earlier::Call, Behind::RemovalStoredBefore, Status::None, std::nullopt, kCodex});
    for (Removal removal : {Removal::Sed, Removal::PythonRewrite})
        for (Earlier earlier : {Earlier::Nothing, Earlier::Call, Earlier::OwnEdit})
            for (Behind behind : {Behind::No, Behind::TypedStoredAfter, Behind::TypedStoredDuring})
                scenes.push_back({removal, earlier, behind});
    for (Earlier earlier : {Earlier::Nothing, Earlier::Call, Earlier::OwnEdit})
        for (Behind behind : {Behind::No, Behind::TypedStoredAfter}) scenes.push_back({Removal::EditTool, earlier, behind});
    for (Removal removal : {Removal::Sed, Removal::PythonRewrite})
        for (Earlier earlier : {Earlier::Call, Earlier::OwnEdit})
            for (Behind behind : {Behind::RemovalJudgedAfter, Behind::RemovalStoredAfter, Behind::RemovalStoredBefore})
                scenes.push_back({removal, earlier, behind, Status::InTheCall});
    for (Removal removal : {Removal::Sed, Removal::PythonRewrite, Removal::EditTool})
        for (Earlier earlier : {Earlier::Call, Earlier::OwnEdit})
            for (Behind behind :
                 {Behind::No, Behind::RemovalJudgedAfter, Behind::RemovalStoredAfter, Behind::RemovalStoredBefore})
                scenes.push_back({removal, earlier, behind, Status::CallBefore});
    for (Removal removal : {Removal::Sed, Removal::EditTool})
        for (Behind behind : {Behind::RemovalStoredAfter, Behind::RemovalStoredBefore})
            scenes.push_back({removal, Earlier::Call, behind, Status::OtherSession});
    for (StartLost lost : {StartLost::Restart, StartLost::Hung, StartLost::Down}) {
        scenes.push_back({Removal::Sed, Earlier::Call, Behind::No, Status::None, lost});
        scenes.push_back({Removal::PythonRewrite, Earlier::OwnEdit, Behind::No, Status::None, lost});
    }
    // Codex runs the same start and report recorders around its shell calls.
    for (Removal removal : {Removal::Sed, Removal::PythonRewrite}) {
        scenes.push_back({removal, Earlier::Call, Behind::No, Status::None, std::nullopt, kCodex});
        scenes.push_back({removal, Earlier::Nothing, Behind::TypedStoredDuring, Status::None, std::nullopt, kCodex});
        scenes.push_back({removal, Earlier::Call, Behind::RemovalStoredBefore, Status::CallBefore, std::nullopt, kCodex});
    }
    for (StartLost lost : {StartLost::Restart, StartLost::Down})
        scenes.push_back({Removal::Sed, Earlier::Call, Behind::No, Status::None, lost, kCodex});
    return scenes;
}

std::string scene_path(std::size_t index) { return "docs/page" + std::to_string(index) + ".rst"; }

std::vector<std::pair<std::string, std::string>> scene_files(std::size_t count) {
    std::vector<std::pair<std::string, std::string>> files;
    for (std::size_t i = 0; i < count; ++i) files.push_back({scene_path(i), "Page\n====\n\nRead it.\n"});
    return files;
}

const std::string kTypedLine = "# typed by hand\n";

class TypedBetweenCallsE2eTest : public HookRoadE2eTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_on(scene_files(all_scenes().size())));
    }

    // The agent's call that takes the typed line out of `path`, leaving `left`; a shell call runs
    // `begun` once its PreToolUse hooks reported it, before its command, and `before_report` once
    // the line is out.
    void remove_typed_line(const Scene& scene, const std::string& session, const std::string& path,
                           const std::string& left, const std::function<void()>& begun,
                           const std::function<void()>& before_report) {
        const std::string status = scene.status == Status::InTheCall ? "git status --short >/dev/null && " : "";
        std::string command;
        switch (scene.removal) {
            case Removal::Sed: command = status + "sed -i '/typed by hand/d' " + path; break;
            case Removal::PythonRewrite:
                command = status + "python3 -c \"import sys; p = sys.argv[1]; t = open(p).read(); "
                                   "open(p, 'w').write(t.replace('# typed by hand\\n', ''))\" " + path;
                break;
            case Removal::EditTool: agent_edit(session, path, left, before_report); return;
            case Removal::ReversePatch: command = "git diff | git apply -R"; break;
        }
        if (scene.start_lost) {
            call_with_start_lost(*scene.start_lost, session, command, scene.agent);
        } else {
            agent_call(session, command, scene.agent, begun, before_report);
        }
    }

    // The agent's shell call of `command`, its start report lost as `lost` says.
    void call_with_start_lost(StartLost lost, const std::string& session, const std::string& command,
                              const std::string& agent) {
        const std::string id = "call_l" + std::to_string(++call_);
        const json start{{"session_id", session}, {"tool_name", "Bash"}, {"tool_input", {{"command", command}}},
                         {"tool_use_id", id}};
        if (lost == StartLost::Restart) {
            ASSERT_EQ(app_->stop(), 0) << app_->stderr_text();
            run_hooks("PreToolUse", start, "Bash", agent);
            app_ = std::make_unique<RunningProgram>(home_);
            ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
            ASSERT_TRUE(poll_until([&] { return watchers_started() > 0; }, 20s)) << app_->stderr_text();
        } else {
            const testing::HeldPort elsewhere(lost == StartLost::Hung ? testing::HeldPort::Listen::Yes
                                                                      : testing::HeldPort::Listen::No);
            const std::string manifest = testing::read_text(home_.manifest());
            json pointed = json::parse(manifest);
            pointed["app"]["port"] = elsewhere.port();
            std::ofstream(home_.manifest(), std::ios::trunc) << pointed.dump();
            run_hooks("PreToolUse", start, "Bash", agent);
            std::ofstream(home_.manifest(), std::ios::trunc) << manifest;
        }
        run_command(command);
        report_shell_call(session, command, agent, id);
    }
};

TEST_F(TypedBetweenCallsE2eTest, TheLineStaysTheDevelopersAndItsRemovalIsNamedAsDiscarded) {
    const std::string discarded = "the developer's uncommitted change was discarded by this ticket's command";
    const auto scenes = all_scenes();
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const Scene& scene = scenes[i];
        SCOPED_TRACE(name_of(scene));
        const std::string path = scene_path(i);
        paths.push_back(path);
        const std::string session = "s-" + std::to_string(i);
        const std::string where = "file_path = '" + path + "' AND git_commit_hash IS NULL";
        const auto stored = [&] {
            return joined_lines(rows("SELECT rowid, timestamp, provenance_class, provenance_ref, session_id, blob_oid FROM "
                                     "change_event WHERE " + where + " ORDER BY rowid")) +
                   joined_lines(rows("SELECT id, ts, session_id, duration_ms FROM write_ledger WHERE session_id = '" +
                                     session + "' ORDER BY ts"));
        };
        start_session(session, "T1", scene.agent);
        if (scene.status == Status::OtherSession) start_session("other-" + session, "T5", scene.agent);
        std::string kept = testing::read_text(repo_.dir() / path);
        std::vector<std::string> expected;
        if (scene.earlier == Earlier::OwnEdit) {
            kept += "Kept by T1.\n";
            agent_edit(session, path, kept);
            ASSERT_TRUE(wait_count(where, 1)) << stored();
            expected.push_back("agent|" + session + "|T1");
        } else if (scene.earlier == Earlier::Call) {
            agent_call(session, "ls >/dev/null", scene.agent);
        }
        const std::size_t before = count(where);
        const bool typed_held = scene.behind == Behind::TypedStoredAfter || scene.behind == Behind::TypedStoredDuring;
        const std::string held = typed_held || scene.behind == Behind::RemovalStoredAfter ? "judged" : "queued";
        if (typed_held) hold(held);
        repo_.write(path, kTypedLine + kept);
        if (typed_held) {
            ASSERT_TRUE(wait_held(held));
        } else {
            ASSERT_TRUE(wait_count(where, before + 1)) << stored();
        }
        expected.push_back("human_unknown|-|-");
        if (scene.status == Status::CallBefore) agent_call(session, "git status --short >/dev/null", scene.agent);
        if (scene.status == Status::OtherSession)
            agent_call("other-" + session, "git status --short >/dev/null", scene.agent);
        const bool removal_held = scene.behind == Behind::RemovalJudgedAfter || scene.behind == Behind::RemovalStoredAfter;
        if (removal_held) hold(held);
        const auto store_typed_change = [&] {
            if (scene.behind != Behind::TypedStoredDuring) return;
            release(held);
            ASSERT_TRUE(wait_count(where, before + 1)) << stored();
        };
        bool ahead_of_report = true;
        // Judged before the report: the consumer holds the judged change while the call reports;
        // or stored before it.
        const auto before_report = [&] {
            if (scene.behind == Behind::RemovalStoredAfter) ahead_of_report = wait_held(held);
            if (scene.behind == Behind::RemovalStoredBefore) ahead_of_report = wait_count(where, before + 2);
        };
        ASSERT_NO_FATAL_FAILURE(remove_typed_line(scene, session, path, kept, store_typed_change, before_report));
        ASSERT_TRUE(ahead_of_report) << stored();
        ASSERT_EQ(testing::read_text(repo_.dir() / path), kept);
        if (removal_held) {
            ASSERT_TRUE(wait_held(held));
        }
        if (scene.behind == Behind::TypedStoredAfter || removal_held) release(held);
        ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("marker-" + std::to_string(i) + ".txt"));
        expected.push_back((scene.removal == Removal::EditTool ? "agent|" : "agent_shell|") + session + "|T1");
        EXPECT_EQ(credits(path), expected) << stored();
    }
    const json receipt = built_receipt("T1");
    ASSERT_TRUE(receipt.is_object());
    json named = fact_evidence(receipt, discarded);
    if (named.is_array()) std::sort(named.begin(), named.end());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(named, json(paths)) << receipt.dump();
    // Every call's report took the start its start recorder left away with it.
    const fs::path starts = home_.user_dir() / "call-starts";
    EXPECT_TRUE(!fs::exists(starts) || fs::is_empty(starts));
}

}  // namespace
}  // namespace kestrune::e2e::hook_road
