// Git's own porcelain commands that write the work tree, the index or HEAD, run by each actor
// over each state a file may be in before, through the installed Claude Code and Codex hook
// commands on a real repository. No row says what the record must hold: the test logs what every
// step of every actor did to every file (its content before and after) and an oracle checks,
// after each row, every change row the program stored and every fact of every ticket's receipt
// against that log and `git log`. A new command or state is one line of the table.
//
// Actors: the developer (a terminal: no hook), Claude Code on ticket T, Codex on ticket T2, and
// Claude Code in a session that declared no ticket.
//
// Each agent command is also run in the other spellings people and agents write it in: git's own
// options before the subcommand (from git(1)'s list), the shell's wrappers, subshells, scripts and
// chains, and from a subfolder; git's aliases of each kind, its pathspec magic (gitglossary(7)),
// the commands that take one file's change out (`stash push --`, `diff | apply -R`), and programs
// that run git naming no path (a make or npm target, a script file). Every group runs at the
// program's shipped git poll; the groups of plain commands and of facts about commits run a second
// time at a short one.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "e2e/hook_road_fixture.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/git_repo.hpp"
#include "support/program_seed.hpp"
#include "support/query_rows.hpp"
#include "support/running_program.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::GitRepo;
using testing::poll_until;
using testing::ProgramHome;
using testing::RunningProgram;

constexpr const char* kToken = "tok-git-commands-0123456789";
constexpr std::chrono::milliseconds kTurnGap{700};
// The author of the commits the other clone makes and pushes to origin.
constexpr const char* kOtherCloneEmail = "two@example.com";

enum class Actor { Developer, ClaudeOnT, CodexOnT2, ClaudeWithoutTicket };

struct ActorInfo {
    std::string session;  // empty: the developer
    std::string ticket;   // empty: none
    std::string settings; // the installed hooks the agent runs
};

ActorInfo info(Actor actor) {
    switch (actor) {
        case Actor::Developer: return {"", "", ""};
        case Actor::ClaudeOnT: return {"s-t", "T", ".claude/settings.json"};
        case Actor::CodexOnT2: return {"s-t2", "T2", ".codex/hooks.json"};
        case Actor::ClaudeWithoutTicket: return {"s-none", "", ".claude/settings.json"};
    }
    return {};
}
std::string name_of(Actor actor) {
    switch (actor) {
        case Actor::Developer: return "the developer";
        case Actor::ClaudeOnT: return "Claude Code on T";
        case Actor::CodexOnT2: return "Codex on T2";
        case Actor::ClaudeWithoutTicket: return "Claude Code without a ticket";
    }
    return "";
}

// One act: a shell command (the developer's in a terminal, an agent's through its Bash tool), or,
// with `write`, the agent's Write tool putting `text` into the file.
struct Step {
    Actor who;
    std::string command;
    bool write = false;
    std::string text;
    std::string plain;  // the command's plain spelling, which the oracle reads; empty: `command` is it
    bool goes_on = false;        // the agent's next call of the same turn: no intent declared before it
    std::string tool = "Write";  // the tool of a `write`: Write or Edit
    // The command runs git behind a program that names no path (`make reset`): the change is
    // credited to no session unless a path is named, but what it discarded is said all the same.
    bool names_no_path = false;
};

// What was there before the row's command; each makes its file's state with steps of its own.
enum class Before {
    Clean,               // the file as committed
    DeveloperEdit,       // the developer's uncommitted line
    DeveloperStaged,     // the developer's line, staged at once (`printf >> f && git add f`)
    OtherSession,        // Codex's uncommitted line (on T2)
    OwnEdits,            // the developer's line in the file, Claude's own Write of a second file
    OtherTicketCommit,   // Codex's commit of a line with T2's ticket line
    OtherTicketBranch,   // the same on a branch of its own, main left as it was
    OtherTicketPatch,    // the same as a patch and a mailbox in the work tree, the branch gone
    OtherTicketUpstream, // the same pushed to origin from another clone, main changed the line meanwhile
    ConflictingCommits,  // Codex's commit of a line, then the developer's commit changing it again
    OwnCommitThenStaged, // Claude's commit with T's line, then the developer's staged line
    NoOpRewrite,         // a file committed before the program started, with no change row yet, rewritten with its own bytes
    OtherCloneCommit,    // another clone's commit of a line (another author, no ticket line) on origin; Claude's own commit of {g} here
};

struct Row {
    std::string name;
    Before before;
    // "{f}": the row's file, "{g}": its second file, "{n}": the row's number, "{d}": the files'
    // folder ("." unless in a subfolder), "{b}": the name of "{f}" in it.
    std::vector<Step> steps;
    bool in_subfolder = false;  // the row's files are in a folder of their own
};

Step dev(std::string command) { return {Actor::Developer, std::move(command), false, "", ""}; }
Step claude(std::string command) { return {Actor::ClaudeOnT, std::move(command), false, "", ""}; }
Step codex(std::string command) { return {Actor::CodexOnT2, std::move(command), false, "", ""}; }
// The developer's typed line in the row's second file, beside the state of its first.
Step developer_types_in_g() { return dev("printf 'by hand {n}\\n' >> {g}"); }
Step ticketless(std::string command) { return {Actor::ClaudeWithoutTicket, std::move(command), false, "", ""}; }
Step claude_writes(std::string path, std::string text) { return {Actor::ClaudeOnT, std::move(path), true, std::move(text), ""}; }
// Claude's next call of the turn it is in (the developer typed meanwhile): a shell command, or its
// Edit tool leaving `text` in the file.
Step claude_next(std::string command) { return {Actor::ClaudeOnT, std::move(command), false, "", "", true}; }
Step codex_next(std::string command) { return {Actor::CodexOnT2, std::move(command), false, "", "", true}; }
// An agent's command written as an alias, and the plain command git runs for it, which the oracle
// reads.
Step as_alias(Step step, std::string plain) {
    step.plain = std::move(plain);
    return step;
}
// The agent's command runs git behind a program that names no path (a make or npm target, a
// script file).
Step behind(Step step) {
    step.names_no_path = true;
    return step;
}
Step claude_edits(std::string path, std::string text) {
    return {Actor::ClaudeOnT, std::move(path), true, std::move(text), "", true, "Edit"};
}
// Claude runs `plain` spelled as `spelling`, in which "G" stands for the git command, "O" for git's
// options before the subcommand and "S" for the subcommand with its arguments.
Step claude_spelled(const std::string& spelling, const std::string& options, const std::string& plain) {
    std::string command = spelling;
    const auto put = [&](const std::string& mark, const std::string& text) {
        if (const auto at = command.find(mark); at != std::string::npos) command.replace(at, mark.size(), text);
    };
    put("G", "git O S");
    put("O", options);
    put("S", plain.substr(std::string("git ").size()));
    while (command.find("  ") != std::string::npos) command.replace(command.find("  "), 2, " ");
    return {Actor::ClaudeOnT, command, false, "", plain};
}

const std::string kTicketLine = " -m 'Kestrune-Ticket: T'";

// Faults not mended yet: rows whose checks of this kind are known to fail, each
// "<row name> | <check>"; a listed fault that no longer shows is reported, not failed.
const std::set<std::string> kKnownFaults = {
};

// Receipt facts known to be said falsely, whatever the row (none now: "discarded" means the other
// actor's content is gone from the file).
const std::set<std::string> kKnownFalseFacts = {
};

using Files = std::map<std::string, std::string>;

// Whether the step's command writes the work tree from commits (it brings them in or undoes them).
bool from_history(const std::string& command) {
    for (const char* sub : {"git revert", "git cherry-pick", "git merge", "git pull", "git rebase", "git am ",
                            "git switch", "git checkout -q side", "git checkout side", "git restore --source",
                            "git read-tree"}) {
        if (command.find(sub) != std::string::npos) return true;
    }
    return false;
}

// Whether the step's command writes named paths from a commit (`restore --source`, `checkout
// <commit> -- path`): from a commit of HEAD's own history it goes back in it.
bool writes_paths_from_commit(const std::string& command) {
    return command.find("git restore --source") != std::string::npos ||
           (command.find("git checkout ") != std::string::npos && command.find(" -- ") != std::string::npos);
}

// Whether the step's command writes the work tree from commits or from a patch: every one of git's
// writers whose content may be, or may undo, another ticket's commit (an `apply` of its patch, a
// checkout of its paths from a commit) beside those that write from history.
bool moves_commits(const std::string& command) {
    const bool applies = command.find("git apply") != std::string::npos && command.find("--cached") == std::string::npos &&
                         command.find("--check") == std::string::npos;
    return from_history(command) || applies || writes_paths_from_commit(command);
}

// A stored credit "class|session|ticket" as parts, a missing value (shown as "-") empty.
std::vector<std::string> credit_parts(const std::string& credit) {
    std::vector<std::string> parts;
    std::stringstream split(credit);
    for (std::string part; std::getline(split, part, '|');) parts.push_back(part == "-" ? "" : part);
    parts.resize(3);
    return parts;
}

// Whether the commit message has the ticket's line.
bool names_ticket(const std::string& message, const std::string& ticket) {
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);)
        if (line == "Kestrune-Ticket: " + ticket) return true;
    return false;
}

// One logged change of one file: who, by which step, what it held before and after (none: absent).
struct Logged {
    std::size_t step;
    Actor who;
    std::string path;
    std::optional<std::string> before, after;
    std::string command;  // the step's shell command; empty for a Write
    bool restores_stash = false;
    bool names_no_path = false;
};

// The table, below.
const std::vector<std::vector<Row>>& table_groups();

// One run of a group of the table: at the shipped git poll, or at a short one.
struct GroupRun {
    int group = 0;
    bool short_poll = false;
};
constexpr std::chrono::milliseconds kShortGitPoll{200};
void PrintTo(const GroupRun& run, std::ostream* os) { *os << "group " << run.group << (run.short_poll ? " at a short poll" : ""); }

class GitCommandsE2eTest : public ::testing::TestWithParam<GroupRun> {
protected:
    void SetUp() override {
        if (GetParam().short_poll) home_.env()["KESTRUNE_GIT_POLL_MS"] = std::to_string(kShortGitPoll.count());
        repo_.git("config user.name 'Dev One'");
        repo_.git("config user.email dev@example.com");
        repo_.write("README.md", "# readme\n");
        repo_.write("src/app.py", "print('app')\n");
        // Commands that run git without naming a path: a make target, npm's scripts, script files.
        repo_.write("Makefile", "reset:\n\tgit checkout -- .\n");
        repo_.write("package.json", R"({"name": "fixture", "version": "1.0.0", "private": true,)"
                                    R"( "scripts": {"reset": "git checkout -- .", "wipe": "git reset --hard"}})" "\n");
        repo_.write("scripts/reset.sh", "#!/bin/sh\ngit checkout -- .\n");
        repo_.write("scripts/wipe.sh", "#!/bin/sh\ngit reset -q --hard\n");
        fs::permissions(repo_.dir() / "scripts/reset.sh", fs::perms::owner_exec, fs::perm_options::add);
        // Aliases of each kind, from the repository's config and from the user's, as git's own
        // documentation writes them.
        // An attribute of no effect but its name, for pathspecs that select by it.
        repo_.write(".gitattributes", "f*.txt scratch\n");
        repo_.git("config alias.undo 'checkout --'");
        repo_.git("config alias.drop '!git checkout --'");
        // An alias of an alias, which git expands in turn.
        repo_.git("config alias.back undo");
        // The user's shell alias that takes its arguments in a function of its own.
        std::ofstream(home_.home() / ".gitconfig")
            << "[alias]\n\trv = revert\n\twipe = reset -q --hard\n\tputback = \"!f() { git checkout -- \\\"$@\\\"; }; f\"\n";
        // The files the no-op rewrites meet: committed before the program watched, never changed since.
        for (std::size_t group = 0; group < table_groups().size(); ++group) {
            for (std::size_t i = 0; i < table_groups()[group].size(); ++i) {
                if (table_groups()[group][i].before == Before::NoOpRewrite) {
                    repo_.write("kept" + std::to_string(group * 100 + i + 1) + ".txt", "kept\n");
                }
            }
        }
        base_ = repo_.commit_all("first");
        app_ = std::make_unique<RunningProgram>(home_);
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
        auto conn = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        db_ = std::make_unique<db::Connection>(std::move(*conn));
        ASSERT_TRUE(db_->execute_batch(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'goal', '" +
            std::string(kToken) + "');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo_.dir().string() + "');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'Build', 1);"
            "INSERT INTO task (id, phase_id, name, task_order) VALUES ('T', 'PH', 'First', 1), ('T2', 'PH', 'Second', 2);"));
        for (const char* agent : {"claude-code", "codex"}) {
            auto installed = internal("POST", std::string("/agents/") + agent + "/install", R"({"project_id":"P"})");
            ASSERT_TRUE(installed && installed->status == 200) << (installed ? installed->body : "no answer");
        }
        // The program's own files are committed, so that no command of a row rewrites them.
        repo_.commit_all("connect the agents");
        auto active = testing::activate_as_page(*app_, "P");
        ASSERT_TRUE(active && active->status == 200);
        ASSERT_TRUE(poll_until([&] { return app_->stderr_text().find("watcher manager started") != std::string::npos; }, 20s));
        // A remote to pull from, and another clone that pushes to it.
        ASSERT_EQ(shell("git clone -q --bare . ../origin.git && git remote add origin ../origin.git && "
                        "git fetch -q origin && git clone -q ../origin.git ../elsewhere && cd ../elsewhere && "
                        "git config user.name 'Dev Two' && git config user.email " + std::string(kOtherCloneEmail)).exit_code, 0);
        for (Actor agent : {Actor::ClaudeOnT, Actor::CodexOnT2, Actor::ClaudeWithoutTicket}) {
            const ActorInfo who = info(agent);
            hooks(agent, "SessionStart", {{"session_id", who.session}, {"source", "startup"}});
            if (!who.ticket.empty()) {
                mcp("/work-intent", {{"intent_text", "work on " + who.ticket}, {"task_id", who.ticket},
                                     {"agent_session_hint", who.session}});
            }
        }
        files_ = snapshot();
        index_ = index_snapshot();
    }

    std::optional<testing::ClientResponse> internal(const std::string& method, const std::string& path,
                                                    const std::string& body = "") const {
        return app_->request(method, "/api/v1/internal" + path,
                             testing::page_request_headers(*app_, {.capability = testing::fetch_ui_capability(*app_),
                                                                   .json_body = true}),
                             body);
    }
    void mcp(const std::string& path, const json& body, const std::string& method = "POST") const {
        auto answer = app_->request(method, "/api/v1/mcp" + path,
                                    {{"X-Kestrune-Project-Token", kToken}, {"Content-Type", "application/json"}}, body.dump());
        ASSERT_TRUE(answer && answer->status < 300) << (answer ? answer->body : "no answer");
    }
    testing::ShellRun shell(const std::string& command) {
        return testing::run_shell("cd '" + repo_.dir().string() + "' && " + command, "", home_.home());
    }

    // Runs the installed hook commands of `event` that the agent runs for `tool`.
    void hooks(Actor agent, const std::string& event, json input, const std::string& tool = "") {
        e2e::hook_road::run_installed_hooks(repo_.dir(), home_.home(), info(agent).settings, event, std::move(input),
                                            tool);
    }

    // The work tree's files but git's own store and the program's own folder (which it writes
    // itself, at a review move among others, and never records), as bytes.
    Files snapshot() const {
        Files files;
        for (auto it = fs::recursive_directory_iterator(repo_.dir()); it != fs::recursive_directory_iterator(); ++it) {
            const auto relative = it->path().lexically_relative(repo_.dir()).generic_string();
            if (relative == ".git" || relative == ".kestrune") {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file()) continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            files[relative] = bytes.str();
        }
        return files;
    }

    // The index's entries as blob ids by path: what a commit of it will hold, which a step may
    // change without touching the file (`git rm --cached`).
    Files index_snapshot() {
        Files entries;
        std::istringstream listed(git("ls-files -s -z"));
        for (std::string entry; std::getline(listed, entry, '\0');) {
            const auto tab = entry.find('\t');
            if (tab == std::string::npos) continue;
            std::istringstream fields(entry.substr(0, tab));
            std::string mode, blob;
            fields >> mode >> blob;
            entries[entry.substr(tab + 1)] = blob;
        }
        return entries;
    }

    // Runs one step as its actor runs it and logs what it changed. Actors take turns at least
    // kTurnGap apart, as people and agents do: closer than the shell rule's allowance for a late
    // reader, two sessions' calls naming a file are both near its change and rightly credit neither.
    void run(const Step& step) {
        if (step.who != last_actor_) {
            std::this_thread::sleep_until(last_step_end_ + kTurnGap);
            // An agent takes its turn on the developer's request and declares its intent for it, as
            // agents are told to: it acts after that, not while the others were at work.
            if (const ActorInfo agent = info(step.who); !agent.ticket.empty() && !step.goes_on) {
                mcp("/work-intent", {{"intent_text", "step " + std::to_string(steps_)}, {"task_id", agent.ticket},
                                     {"agent_session_hint", agent.session}});
            }
        }
        last_actor_ = step.who;
        const Files before = files_;
        const std::string step_rowid = rows("SELECT COALESCE(MAX(rowid), 0) FROM change_event").at(0);
        const ActorInfo who = info(step.who);
        const int call = ++calls_;
        if (step.write) {
            repo_.write(step.command, step.text);
            const std::string absolute = (repo_.dir() / step.command).string();
            // The recorder reads an Edit's file, not its strings.
            const json input = step.tool == "Edit" ? json{{"file_path", absolute}}
                                                   : json{{"file_path", absolute}, {"content", step.text}};
            hooks(step.who, "PostToolUse",
                  {{"session_id", who.session},
                   {"tool_name", step.tool},
                   {"tool_input", input},
                   {"tool_response", {{"type", "update"}, {"filePath", absolute}, {"content", step.text}}},
                   {"tool_use_id", "toolu_w" + std::to_string(call)}},
                  step.tool);
        } else {
            // "{bytes of PATH}": the file's bytes (a patch the command carries in its text).
            std::string command = step.command;
            if (const auto at = command.find("{bytes of "); at != std::string::npos) {
                const auto end = command.find('}', at);
                std::ifstream in(repo_.dir() / command.substr(at + 10, end - at - 10), std::ios::binary);
                std::stringstream bytes;
                bytes << in.rdbuf();
                command.replace(at, end + 1 - at, bytes.str());
            }
            // An agent runs its PreToolUse hooks before the command starts.
            const std::string call_id = "call_" + std::to_string(call);
            if (step.who != Actor::Developer) {
                hooks(step.who, "PreToolUse",
                      {{"session_id", who.session},
                       {"tool_name", "Bash"},
                       {"tool_input", {{"command", command}}},
                       {"tool_use_id", call_id}},
                      "Bash");
            }
            const auto ran = shell(command);
            ASSERT_EQ(ran.exit_code, 0) << step.command << ": " << ran.out << ran.err;
            if (step.who != Actor::Developer) {
                json response = step.who == Actor::CodexOnT2
                                    ? json("")
                                    : json{{"stdout", ran.out}, {"stderr", ""}, {"interrupted", false}, {"isImage", false}};
                hooks(step.who, "PostToolUse",
                      {{"session_id", who.session},
                       {"tool_name", "Bash"},
                       {"tool_input", {{"command", command}}},
                       {"tool_response", response},
                       {"tool_use_id", call_id}},
                      "Bash");
            }
        }
        files_ = snapshot();
        const Files index_before = index_;
        index_ = index_snapshot();
        // The record keeps up step by step: each file the step changed has a row stored after it
        // began (a change the watcher never stores is lost data).
        for (const auto& [path, content] : files_) {
            auto was = before.find(path);
            if (was == before.end() || was->second != content) await_row(path, step_rowid);
        }
        for (const auto& [path, _] : before)
            if (!files_.contains(path)) await_row(path, step_rowid);
        const bool restores = !step.write && (step.command.find("stash pop") != std::string::npos ||
                                              step.command.find("stash apply") != std::string::npos);
        if (!step.write && !step.plain.empty()) spelled_.insert(step.plain);
        std::set<std::string> paths;
        for (const auto& [path, _] : before) paths.insert(path);
        for (const auto& [path, _] : files_) paths.insert(path);
        for (const auto& path : paths) {
            auto was = before.find(path);
            auto is = files_.find(path);
            std::optional<std::string> from = was == before.end() ? std::nullopt : std::optional(was->second);
            std::optional<std::string> to = is == files_.end() ? std::nullopt : std::optional(is->second);
            const std::string& command = step.plain.empty() ? step.command : step.plain;
            if (from != to) {
                log_.push_back({steps_, step.who, path, from, to, step.write ? "" : command, restores, step.names_no_path});
            }
        }
        for (const auto& [path, blob] : index_before) {
            if (!index_.contains(path)) index_log_.push_back({steps_, step.who, path, blob, std::nullopt, "", false, false});
        }
        std::istringstream commits(git("rev-list --all"));
        for (std::string commit; std::getline(commits, commit);) made_at_.emplace(commit, steps_);
        ++steps_;
        last_step_end_ = std::chrono::steady_clock::now();
    }

    void await_row(const std::string& path, const std::string& after_rowid) {
        const bool stored = poll_until([&] {
            return !rows("SELECT 1 FROM change_event WHERE rowid > " + after_rowid + " AND git_commit_hash IS NULL AND "
                         "(file_path = '" + path + "' OR old_file_path = '" + path + "')").empty();
        }, 10s);
        if (!stored) ADD_FAILURE() << "no change of " << path << " was stored";
    }

    // Who the log says made the file's content `content`: a stash put back is whoever left that
    // content before the stash; anything else the actor of the step that left it.
    // Whose work a committed content is: whoever left it in the work tree, or, when a git command
    // brought it in from another commit (a cherry-pick, merge, rebase, am), whoever first made it.
    // Only steps up to the one that made the commit count: content put back after it (a `reset
    // --hard` to the commit) is not the commit's making.
    // A deletion committed is whoever took the file out of the work tree, or, where the work tree
    // still holds it, out of the index alone.
    std::optional<Actor> origin(const std::string& path, const std::string& commit) {
        const std::string committed_blob = blob_in(commit, path);
        const auto made = made_at_.find(commit);
        const std::size_t up_to = made == made_at_.end() ? SIZE_MAX : made->second;
        if (committed_blob.empty()) {
            const auto before_commit = [&](const Logged& e) { return e.step <= up_to && e.path == path; };
            const auto in_tree = std::find_if(log_.rbegin(), log_.rend(), before_commit);
            if (in_tree != log_.rend() && !in_tree->after) return in_tree->who;
            const auto in_index = std::find_if(index_log_.rbegin(), index_log_.rend(), before_commit);
            if (in_index != index_log_.rend()) return in_index->who;
            return std::nullopt;
        }
        const Logged* first = nullptr;
        const Logged* last = nullptr;
        for (const auto& e : log_) {
            if (e.step > up_to || e.path != path || !e.after || blob_id(*e.after) != committed_blob) continue;
            if (!first) first = &e;
            last = &e;
        }
        if (!last) return std::nullopt;
        // What a merge, cherry-pick or rebase brought in is the work of whoever first made it; a
        // revert's content is the reverting command's act.
        if (from_history(last->command) && last->command.find("git revert") == std::string::npos) return first->who;
        return author(path, last->after, up_to == SIZE_MAX ? SIZE_MAX : up_to + 1).value_or(last->who);
    }

    std::optional<Actor> author(const std::string& path, const std::optional<std::string>& content,
                                std::size_t up_to = SIZE_MAX) const {
        for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
            if (it->path != path || it->after != content || it->step >= up_to) continue;
            if (!it->restores_stash) return it->who;
            return author(path, content, it->step).value_or(it->who);
        }
        return std::nullopt;
    }

    // Whether a commit made before step `step` (or before the first step) holds the content: one a
    // rebase has since rewritten among them, which HEAD's reflog still holds.
    bool held_before(const std::string& content, std::size_t step) {
        std::istringstream holding(git("log --all --reflog --format=%H --find-object=" + blob_id(content)));
        for (std::string commit; std::getline(holding, commit);) {
            const auto made = made_at_.find(commit);
            if (made == made_at_.end() || made->second < step) return true;
        }
        return false;
    }

    std::vector<std::string> rows(const std::string& sql) { return testing::query_rows(*db_, sql); }
    // What the record holds of a file and of the latest calls, for a failure's message.
    std::string record_of(const std::string& path) {
        std::string text;
        for (const auto& r : rows("SELECT rowid, timestamp, provenance_class, provenance_ref, session_id, git_commit_hash, blob_oid "
                                  "FROM change_event WHERE file_path = '" + path + "' ORDER BY rowid")) {
            text += "\n  " + r;
        }
        return text;
    }
    std::string recent_calls() {
        std::string text;
        for (const auto& r : rows("SELECT w.id, w.ts, w.session_id, c.command FROM write_ledger w LEFT JOIN "
                                  "write_ledger_command c ON c.ledger_row_id = w.id ORDER BY w.ts DESC LIMIT 6")) {
            text += "\n  call " + r;
        }
        return text;
    }
    std::string git(const std::string& args) { return repo_.git(args); }
    // The blob the commit holds at the path; empty when it holds none.
    std::string blob_in(const std::string& commit, const std::string& path) {
        const std::string entry = of_commit("ls-tree " + commit + " -- '" + path + "'");
        std::istringstream fields(entry.substr(0, entry.find('\t')));
        std::string mode, type, blob;
        fields >> mode >> type >> blob;
        return blob;
    }
    // What the commit did to the path, as the lines it took out and put in: the same for the
    // commit and the copy a rebase made of it onto other lines.
    std::string change_lines(const std::string& commit, const std::string& path) {
        std::istringstream diff(of_commit("show --format= -U0 " + commit + " -- '" + path + "'"));
        std::string lines;
        for (std::string line; std::getline(diff, line);) {
            if ((line.starts_with("+") && !line.starts_with("+++")) || (line.starts_with("-") && !line.starts_with("---")))
                lines += line + "\n";
        }
        return lines;
    }
    std::string blob_id(const std::string& bytes) {
        if (auto known = blob_ids_.find(bytes); known != blob_ids_.end()) return known->second;
        const fs::path scratch = home_.root() / "blob";
        std::ofstream(scratch, std::ios::binary) << bytes;
        return blob_ids_.emplace(bytes, git("hash-object '" + scratch.string() + "'")).first->second;
    }
    // What a commit (named by its id) holds or says never changes, and the checks ask it of the
    // same commits again and again.
    std::string of_commit(const std::string& args) {
        if (auto known = commit_reads_.find(args); known != commit_reads_.end()) return known->second;
        return commit_reads_.emplace(args, git(args)).first->second;
    }

    // The agent moves its ticket to review, as it does when its turn ends: the receipt version a
    // reviewer sees then, once the build the move owes is done (the move's own version, or the
    // last one when the build found nothing new). The ticket goes back to work after it.
    json review_version(Actor agent) {
        const ActorInfo who = info(agent);
        mcp("/task/" + who.ticket, {{"status", "review"}, {"agent_session_hint", who.session}}, "PUT");
        const bool built = poll_until([&] {
            return rows("SELECT 1 FROM receipt_owed WHERE task_id = '" + who.ticket + "'").empty();
        }, 30s);
        EXPECT_TRUE(built) << "the receipt build of " << who.ticket << "'s review move was not done";
        json shown;
        if (auto listed = internal("GET", "/tasks/" + who.ticket + "/receipts"); listed && listed->status == 200) {
            const json receipts = json::parse(listed->body, nullptr, false).value("receipts", json::array());
            if (!receipts.empty()) shown = receipts[0];
        }
        mcp("/task/" + who.ticket, {{"status", "in_progress"}, {"agent_session_hint", who.session}}, "PUT");
        return shown;
    }

    json receipt(const std::string& task) {
        auto built = internal("POST", "/tasks/" + task + "/receipt");
        EXPECT_TRUE(built && built->status == 200) << (built ? built->body : "no answer");
        if (!built || built->status != 200) return nullptr;
        return json::parse(built->body, nullptr, false)["receipt"];
    }

    // A check of the oracle failed: a fault unless the known-fault list names it.
    void fault(const std::string& row, const std::string& check, const std::string& detail) {
        if (kKnownFaults.contains(row + " | " + check)) {
            known_seen_.insert(row + " | " + check);
            return;
        }
        ADD_FAILURE() << row << ": " << check << ": " << detail;
    }

    void run_row(const Row& row, int number);
    void check_change_rows(const Row& row, std::size_t first_step, const std::string& last_rowid);
    void check_commit_rows(const Row& row, const std::vector<std::string>& commits, bool stored_for_sure);
    void check_receipt(const Row& row, const std::string& task, std::size_t first_step,
                       const std::vector<std::string>& commits, const json& built, const std::string& version);

    ProgramHome home_{testing::HomeDatabase::Migrated};
    GitRepo repo_{home_.root() / "repo"};
    std::unique_ptr<RunningProgram> app_;
    std::unique_ptr<db::Connection> db_;
    std::string base_;
    Files files_;
    std::vector<Logged> log_;
    Files index_;
    // The index's entries a step took out: before is the blob id it held.
    std::vector<Logged> index_log_;
    std::size_t steps_ = 0;
    int calls_ = 0;
    std::set<std::string> known_seen_;
    std::map<std::string, std::size_t> made_at_;  // each commit: the step that made it
    std::set<std::string> spelled_;  // plain commands some step ran in another spelling
    std::map<std::string, std::string> blob_ids_;      // bytes: git's blob id of them
    std::map<std::string, std::string> commit_reads_;  // git's arguments: its answer of a commit
    Actor last_actor_ = Actor::Developer;
    std::chrono::steady_clock::time_point last_step_end_{};
};

std::string filled(std::string text, const std::string& f, const std::string& g, int n) {
    const auto slash = f.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : f.substr(0, slash);
    const std::string base = slash == std::string::npos ? f : f.substr(slash + 1);
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{f}", f}, {"{g}", g}, {"{n}", std::to_string(n)},
                                     {"{d}", folder}, {"{b}", base}}) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) text.replace(at, key.size(), value);
    }
    return text;
}

// The steps that make the state `before` of the row's file.
std::vector<Step> state_steps(Before before) {
    const std::string t2_commit = " && git commit -q -am 'Second ticket work {n}' -m 'Kestrune-Ticket: T2'";
    switch (before) {
        case Before::Clean: return {};
        case Before::DeveloperEdit: return {dev("printf 'by hand {n}\\n' >> {f}")};
        case Before::DeveloperStaged: return {dev("printf 'by hand {n}\\n' >> {f} && git add {f}")};
        case Before::OtherSession: return {codex("python3 -c \"open('{f}','a').write('t2 {n}\\n')\"")};
        case Before::OwnEdits: return {dev("printf 'by hand {n}\\n' >> {f}"), claude_writes("{g}", "print('written {n}')\n")};
        case Before::OtherTicketCommit: return {codex("printf 't2 {n}\\n' >> {f}" + t2_commit)};
        case Before::OtherTicketBranch:
            return {codex("git checkout -q -b side{n} && printf 't2 {n}\\n' >> {f}" + t2_commit), codex("git checkout -q main")};
        case Before::OtherTicketPatch:
            return {codex("git checkout -q -b side{n} && printf 't2 {n}\\n' >> {f}" + t2_commit),
                    codex("git format-patch -q -1 --stdout > ../mail{n} && git diff HEAD~1 > ../patch{n} && "
                          "git checkout -q main && git branch -q -D side{n}"),
                    dev("cp ../mail{n} mail{n}.mbox && cp ../patch{n} fix{n}.patch")};
        case Before::OtherTicketUpstream:
            return {dev("cd ../elsewhere && git pull -q --no-rebase origin main && printf 't2 {n}\\n' >> {f} && "
                        "git commit -q -am 'Second ticket upstream {n}' -m 'Kestrune-Ticket: T2' && git push -q origin HEAD:main"),
                    dev("printf 'main {n}\\n' >> {f} && git commit -q -am 'main moved {n}'")};
        case Before::ConflictingCommits:
            return {codex("printf 't2 {n}\\n' >> {f}" + t2_commit), dev("sed -i 's/t2 {n}/dev {n}/' {f} && git commit -q -am 'dev {n}'")};
        case Before::OwnCommitThenStaged:
            return {claude("printf 'own {n}\\n' >> {f} && git commit -q -am 'own {n}'" + kTicketLine),
                    dev("printf 'by hand {n}\\n' >> {g} && git add {g}")};
        case Before::NoOpRewrite:
            return {dev("python3 -c \"import sys; p = sys.argv[1]; b = open(p, 'rb').read(); open(p, 'wb').write(b)\" kept{n}.txt")};
        case Before::OtherCloneCommit:
            return {dev("cd ../elsewhere && git pull -q --no-rebase origin main && printf 'upstream {n}\\n' >> {f} && "
                        "git commit -q -am 'Upstream {n}' && git push -q origin HEAD:main"),
                    claude("printf 'own {n}\\n' >> {g} && git commit -q -am 'own {n}'" + kTicketLine)};
    }
    return {};
}

void GitCommandsE2eTest::run_row(const Row& row, int number) {
    SCOPED_TRACE(row.name);
    const std::string folder = row.in_subfolder ? "sub" + std::to_string(number) + "/" : "";
    const std::string f = folder + "f" + std::to_string(number) + ".txt";
    const std::string g = folder + "g" + std::to_string(number) + ".txt";
    // Each row has files of its own, committed before it.
    if (row.in_subfolder) fs::create_directories(repo_.dir() / folder);
    run(dev("printf 'line one\\nline two\\n' > " + f + " && printf 'other\\n' > " + g + " && git add " + f + " " + g +
            " && git commit -q -m 'files of row " + std::to_string(number) + "' && git push -q origin main"));
    const std::string head_before = git("rev-parse HEAD");
    ASSERT_TRUE(poll_until([&] { return !rows("SELECT 1 FROM change_event WHERE git_commit_hash = '" + head_before + "'").empty(); }, 20s));
    const std::string last_rowid = rows("SELECT COALESCE(MAX(rowid), 0) FROM change_event").at(0);
    const std::size_t first_step = steps_;
    std::vector<Step> steps = state_steps(row.before);
    steps.insert(steps.end(), row.steps.begin(), row.steps.end());
    for (Step step : steps) {
        step.command = filled(step.command, f, g, number);
        step.text = filled(step.text, f, g, number);
        step.plain = filled(step.plain, f, g, number);
        ASSERT_NO_FATAL_FAILURE(run(step)) << step.command;
    }
    // Once the watcher stored the developer's marker, it stored every change heard of before it.
    const std::string marker = "marker" + std::to_string(number) + ".txt";
    run(dev("printf 'marker\\n' > " + marker));
    ASSERT_TRUE(poll_until([&] { return !rows("SELECT 1 FROM change_event WHERE file_path = '" + marker + "'").empty(); }, 20s));
    // The agents take their tickets to review once their work is on disk and heard, commits
    // younger than one git poll included.
    std::map<std::string, json> at_review;
    if (!GetParam().short_poll) {
        for (Actor agent : {Actor::ClaudeOnT, Actor::CodexOnT2}) at_review[info(agent).ticket] = review_version(agent);
    }
    // The row's commits on main, and those it made on the other branches: another ticket's commit
    // that a command of Claude's checks out is still that ticket's, where the record holds it.
    std::vector<std::string> commits, branch_commits;
    std::istringstream listed(git("rev-list --all --not " + head_before + " --no-merges"));
    for (std::string commit; std::getline(listed, commit);) {
        if (!git("branch --contains " + commit + " --list main").empty()) commits.push_back(commit);
        else if (made_at_.at(commit) >= first_step && !git("branch --contains " + commit).empty()) branch_commits.push_back(commit);
    }
    check_change_rows(row, first_step, last_rowid);
    check_commit_rows(row, commits, true);
    check_commit_rows(row, branch_commits, false);
    for (const char* task : {"T", "T2"}) {
        if (at_review.contains(task)) check_receipt(row, task, first_step, commits, at_review[task], " at the review move");
        check_receipt(row, task, first_step, commits, receipt(task), "");
    }
    // The next row starts from a clean work tree.
    run(dev("git add -A && git commit -q --allow-empty -m 'end of row " + std::to_string(number) + "'"));
}

// Every file a step of the row changed: its last change row names the actor whose step left
// its content; no row for a file no step changed.
void GitCommandsE2eTest::check_change_rows(const Row& row, std::size_t first_step, const std::string& last_rowid) {
    std::map<std::string, const Logged*> last;
    for (const auto& entry : log_)
        if (entry.step >= first_step) last[entry.path] = &entry;
    const auto stored = [&](const std::string& path) {
        return rows("SELECT provenance_class, session_id, matched_task_id FROM change_event WHERE rowid > " + last_rowid +
                    " AND git_commit_hash IS NULL AND (file_path = '" + path + "' OR old_file_path = '" + path +
                    "') ORDER BY rowid");
    };
    for (const auto& [path, entry] : last) {
        if (path.starts_with("marker")) continue;
        const Actor who = author(path, entry->after).value_or(entry->who);
        const ActorInfo expected = info(who);
        // The developer's own new content (held by no commit made before their step), staged or
        // committed at once, is their typing, not git's writing.
        const bool typed = entry->who == Actor::Developer && entry->after && !held_before(*entry->after, entry->step);
        const auto holds = [&](const std::string& credit) {
            const auto parts = credit_parts(credit);
            if (who == Actor::Developer) return parts[1].empty() && (parts[0] == "human_unknown" || (parts[0] == "vcs" && !typed));
            if (entry->names_no_path && parts[1].empty() && parts[0] != "agent" && parts[0] != "agent_shell") return true;
            return (parts[0] == "agent" || parts[0] == "agent_shell") && parts[1] == expected.session && parts[2] == expected.ticket;
        };
        std::vector<std::string> credits;
        // Late reports re-stamp rows: the record settles within the late-report window.
        const bool settled = poll_until([&] {
            credits = stored(path);
            return !credits.empty() && holds(credits.back());
        }, 12s);
        if (!settled) {
            std::string seen;
            for (const auto& credit : credits) seen += credit + "; ";
            fault(row.name, "change row",
                  path + " was last changed by " + name_of(who) + ", stored: " + seen + record_of(path) + recent_calls());
        }
    }
    // Content that only the developer's steps left is the developer's on every row that holds it:
    // an agent's later call never takes the developer's typed line for its own.
    for (const auto& entry : log_) {
        if (entry.step < first_step || entry.who != Actor::Developer || !entry.after || entry.restores_stash ||
            entry.path.starts_with("marker")) {
            continue;
        }
        const bool an_agent_left_it = std::any_of(log_.begin(), log_.end(), [&](const Logged& e) {
            return e.step >= first_step && e.who != Actor::Developer && e.path == entry.path && e.after == entry.after;
        });
        if (an_agent_left_it) continue;
        for (const auto& credit : rows("SELECT rowid || '|' || provenance_class || '|' || COALESCE(session_id, '-') FROM "
                                       "change_event WHERE rowid > " + last_rowid + " AND git_commit_hash IS NULL AND "
                                       "file_path = '" + entry.path + "' AND blob_oid = '" + blob_id(*entry.after) + "'")) {
            if (credit.find("|agent") != std::string::npos) {
                fault(row.name, "change row of the developer's content", entry.path + ": " + credit + record_of(entry.path));
            }
        }
    }
    // A file that a step changed and changed back (`git stash && pytest; git stash pop` in one
    // call) may have rows; they credit whoever left its content, and none is git's own.
    for (const auto& found : rows("SELECT file_path || '|' || provenance_class || '|' || COALESCE(session_id, '') "
                                  "|| '|' FROM change_event WHERE rowid > " + last_rowid +
                                  " AND git_commit_hash IS NULL AND rowid IN (SELECT MAX(rowid) FROM change_event "
                                  "WHERE git_commit_hash IS NULL GROUP BY file_path)")) {
        const std::string path = found.substr(0, found.find('|'));
        if (last.contains(path) || path.starts_with("marker")) continue;
        // A temporary file written, then renamed onto a file a step changed (`sed -i`), that the
        // watcher heard of in two batches (on a slow machine): its rows and the rename that put it
        // in place credit one actor, and the target's own check holds that actor to the step's.
        const auto put_in_place = rows("SELECT file_path || '|' || provenance_class || '|' || COALESCE(session_id, '') "
                                       "|| '|' FROM change_event WHERE old_file_path = '" + path +
                                       "' AND change_type = 'file_rename' AND rowid > " + last_rowid);
        const std::string credit = found.substr(path.size());
        if (std::any_of(put_in_place.begin(), put_in_place.end(), [&](const std::string& rename) {
                const std::string target = rename.substr(0, rename.find('|'));
                return last.contains(target) && rename.substr(target.size()) == credit;
            })) {
            continue;
        }
        const auto it = files_.find(path);
        const auto who = author(path, it == files_.end() ? std::nullopt : std::optional(it->second));
        const bool git_own = found.find("|vcs|") != std::string::npos;
        if (git_own || !who || !found.ends_with("|" + info(*who).session + "|")) {
            fault(row.name, "change row of a file no step changed", found);
        }
    }
}

// Every file of every commit the row made on main, as `git show` lists it: its commit row names
// the actor whose step left the committed content in the work tree (the developer: no session and
// no agent's or ticket's credit).
// A commit HEAD never held for a git poll may have no row: `stored_for_sure` false checks only what
// is stored.
void GitCommandsE2eTest::check_commit_rows(const Row& row, const std::vector<std::string>& commits, bool stored_for_sure) {
    for (const auto& commit : commits) {
        std::istringstream names(of_commit("show --format= --name-only " + commit));
        for (std::string path; std::getline(names, path);) {
            if (path.empty()) continue;
            // Another clone's commit is nobody's work here, whoever's command brought it in; its
            // ticket line, if any, names its own ticket.
            const bool elsewhere = of_commit("log -1 --format=%ae " + commit) == kOtherCloneEmail;
            const std::optional<Actor> who = elsewhere ? std::optional(Actor::Developer) : origin(path, commit);
            if (!who) continue;  // content made outside this work tree (a branch's copy)
            std::vector<std::string> credit;
            const auto stored = [&] {
                credit = rows("SELECT provenance_class || '|' || COALESCE(session_id, '') || '|' || "
                              "COALESCE(matched_task_id, '') FROM change_event WHERE git_commit_hash = '" + commit +
                              "' AND file_path = '" + path + "'");
                return !credit.empty();
            };
            if (stored_for_sure) poll_until(stored, 10s);
            else if (!stored()) continue;
            // The developer's content is nobody's agent work; an agent's is its session's, or its
            // own ticket's by the commit's line.
            const ActorInfo expected = info(*who);
            const auto parts = credit_parts(credit.empty() ? "" : credit[0]);
            const bool own_line = parts[0] == "trailer" && elsewhere && names_ticket(of_commit("log -1 --format=%B " + commit), parts[2]);
            const bool holds = !credit.empty() &&
                               (expected.session.empty()
                                    ? parts[1].empty() && parts[0] != "agent" && parts[0] != "agent_shell" &&
                                          (parts[0] != "trailer" || own_line)
                                    : parts[1] == expected.session ||
                                          (parts[1].empty() && parts[0] == "trailer" && parts[2] == expected.ticket));
            if (!holds) {
                fault(row.name, "commit row",
                      path + " of " + commit.substr(0, 12) + " holds " + (elsewhere ? "another clone" : name_of(*who)) +
                          "'s content, stored: " +
                          (credit.empty() ? "nothing" : credit[0]) + record_of(path) + recent_calls());
            }
        }
    }
}

// Lines of `from` that `to` no longer holds (each line counted as often as it appears).
bool lost_lines(const std::optional<std::string>& from, const std::optional<std::string>& added_to,
                const std::optional<std::string>& now) {
    auto lines = [](const std::optional<std::string>& text) {
        std::multiset<std::string> out;
        std::istringstream in(text.value_or(""));
        for (std::string line; std::getline(in, line);) out.insert(line);
        return out;
    };
    auto added = lines(added_to);
    for (const auto& line : lines(from)) {
        if (auto it = added.find(line); it != added.end()) added.erase(it);
    }
    const auto kept = lines(now);
    return std::any_of(added.begin(), added.end(), [&](const std::string& line) { return !kept.contains(line); });
}

// Whether `text` holds every line `added_to` has beyond `from` (each as often as it was added).
bool holds_added_lines(const std::optional<std::string>& from, const std::optional<std::string>& added_to,
                       const std::optional<std::string>& text) {
    auto lines = [](const std::optional<std::string>& content) {
        std::multiset<std::string> out;
        std::istringstream in(content.value_or(""));
        for (std::string line; std::getline(in, line);) out.insert(line);
        return out;
    };
    auto added = lines(added_to);
    for (const auto& line : lines(from)) {
        if (auto it = added.find(line); it != added.end()) added.erase(it);
    }
    auto held = lines(text);
    for (const auto& line : added) {
        auto it = held.find(line);
        if (it == held.end()) return false;
        held.erase(it);
    }
    return true;
}

// Every fact of the ticket's receipt that speaks of files holds against the log and `git log`;
// the ticket's command that reverted or brought in another ticket's commit is said.
// `version`: which of the ticket's receipts `built` is, for the failure's message.
void GitCommandsE2eTest::check_receipt(const Row& row, const std::string& task, std::size_t first_step,
                                       const std::vector<std::string>& commits, const json& built,
                                       const std::string& version) {
    if (!built.is_object()) return;
    const std::string own_session = task == "T" ? "s-t" : "s-t2";
    const auto own = [&](Actor who) { return info(who).session == own_session; };
    const auto now = [&](const std::string& path) {
        auto it = files_.find(path);
        return it == files_.end() ? std::optional<std::string>() : std::optional(it->second);
    };
    // Whether the step `mine` took out lines an earlier step of another actor (`theirs`) added to
    // the file, which no commit held before `mine` (uncommitted work): the file held them all when
    // `mine` began, another actor's lines after them or not, and `mine` left it without some of
    // them, which it is without now.
    const auto takes_out = [&](const Logged& mine, const Logged& theirs) {
        return theirs.path == mine.path && theirs.step < mine.step && theirs.after &&
               holds_added_lines(theirs.before, theirs.after, mine.before) &&
               lost_lines(theirs.before, theirs.after, mine.after) && lost_lines(theirs.before, theirs.after, now(mine.path)) &&
               !held_before(*theirs.after, mine.step);
    };
    // Whether a step of the ticket's session took out content `other` had added to the file.
    const auto discarded = [&](const std::string& path, const std::function<bool(Actor)>& other) {
        for (const auto& mine : log_) {
            if (mine.path != path || !own(mine.who)) continue;
            for (const auto& theirs : log_) {
                if (other(theirs.who) && takes_out(mine, theirs)) return true;
            }
        }
        return false;
    };
    // Whether `commit` is the first of the ticket's commits to give `path` its content there, not a
    // copy the session's own cherry-pick or rebase made of it: of two made in one second, the copy
    // is the one HEAD holds.
    const auto first_maker = [&](const std::string& ticket, const std::string& commit, const std::string& path) {
        const auto order = [&](const std::string& c) {
            const bool in_head = git("merge-base --is-ancestor " + c + " HEAD && echo yes || echo no").find("yes") != std::string::npos;
            return std::make_pair(std::stoll(of_commit("log -1 --format=%ct " + c)), in_head);
        };
        const std::string content = of_commit("rev-parse " + commit + ":" + path);
        std::istringstream others(git("log --all --format=%H --grep='Kestrune-Ticket: " + ticket + "$' -- " + path));
        for (std::string other; std::getline(others, other);) {
            if (!commit.starts_with(other.substr(0, commit.size())) && of_commit("rev-parse " + other + ":" + path) == content &&
                order(other) < order(commit)) {
                return false;
            }
        }
        return true;
    };
    const auto commits_naming = [&](const std::string& ticket, const std::string& path) {
        return !git("log --all --format=%H --grep='Kestrune-Ticket: " + ticket + "$' -- " + path).empty();
    };
    // Whether a commit with the ticket's line took the path as another actor left it (in the work
    // tree or, for a deletion, the index): content made outside this work tree is not told.
    const auto committed_others_work = [&](const std::string& path) {
        std::istringstream naming(git("log --all --format=%H --grep='Kestrune-Ticket: " + task + "$' -- " + path));
        for (std::string commit; std::getline(naming, commit);) {
            if (const auto who = origin(path, commit); !who || !own(*who)) return true;
        }
        return false;
    };
    std::set<std::string> said_moved, said_not_written, said_discarded;
    // Each file said reverted, by the other ticket: the commits named.
    std::map<std::string, std::set<std::string>> said_reverted;
    for (const auto& fact : built.value("facts", json::array())) {
        const std::string text = fact.value("fact", "");
        if (!fact["evidence"].is_array()) continue;
        for (const auto& item : fact["evidence"]) {
            if (!item.is_string()) continue;
            const std::string path = item.get<std::string>();
            bool holds = true;
            if (text == "the developer's uncommitted change was discarded by this ticket's command") {
                holds = discarded(path, [](Actor who) { return who == Actor::Developer; });
                said_discarded.insert(path + "|developer");
            } else if (text.starts_with("another session's uncommitted change was discarded by this ticket's command")) {
                holds = discarded(path, [&](Actor who) { return who != Actor::Developer && !own(who); });
                said_discarded.insert(path + "|session");
            } else if (text == "work reverted: the file holds what the base commit holds") {
                // It holds what it held before the ticket's first step on it.
                const auto first = std::find_if(log_.begin(), log_.end(), [&](const Logged& e) { return e.path == path && own(e.who); });
                holds = first != log_.end() && first->before == now(path);
            } else if (text == "committed with this ticket, not written by its sessions") {
                holds = committed_others_work(path);
                said_not_written.insert(path);
            } else if (const auto at = text.find("commits name "); at != std::string::npos) {
                const std::string named = text.substr(at + 13, text.find(',', at) - at - 13);
                holds = commits_naming(named, path);
            } else if (text.starts_with("this ticket's command ")) {
                const auto ticket_at = text.find("(ticket ");
                const auto commit_at = text.find(", commit ");
                const std::string ticket = text.substr(ticket_at + 8, commit_at - ticket_at - 8);
                const std::string commit = text.substr(commit_at + 9, text.size() - commit_at - 10);
                // What a step brought in was committed before the step, or by it (an `am`'s copy):
                // a commit made after it (another ticket's `commit -am` of what the step wrote)
                // came in through no step.
                const auto made = made_at_.find(git("rev-parse " + commit));
                const std::string in_commit = of_commit("rev-parse " + commit + ":" + path);
                const bool in_head = git("merge-base --is-ancestor " + commit + " HEAD && echo yes || echo no") == "yes";
                const auto brings = [&](const Logged& e) {
                    return e.path == path && own(e.who) && e.after && blob_id(*e.after) == in_commit &&
                           (made == made_at_.end() || made->second <= e.step) &&
                           !(writes_paths_from_commit(e.command) && in_head);
                };
                holds = names_ticket(of_commit("log -1 --format=%B " + commit), ticket) &&
                        !of_commit("show --format= --name-only " + commit + " -- " + path).empty() &&
                        std::any_of(log_.begin(), log_.end(), [&](const Logged& e) { return e.path == path && own(e.who); }) &&
                        (text.find(" brought in ") == std::string::npos ||
                         (first_maker(ticket, commit, path) && std::any_of(log_.begin(), log_.end(), brings)));
                said_moved.insert(path + "|" + ticket + (text.find(" brought in ") == std::string::npos ? "|reverted" : "|brought in"));
                if (text.find(" reverted ") != std::string::npos) said_reverted[path + "|" + ticket].insert(git("rev-parse " + commit));
            } else {
                continue;
            }
            const bool known = std::any_of(kKnownFalseFacts.begin(), kKnownFalseFacts.end(),
                                           [&](const std::string& known) { return text.starts_with(known); });
            if (!holds && !known) {
                fault(row.name, "receipt fact" + version, task + ": \"" + text + "\" names " + path + record_of(path));
            }
        }
    }
    // One commit undone is said once: a commit and the copy a rebase made of it (the same lines
    // taken out and put in) are one commit, whichever of them the facts name.
    for (const auto& [file, named] : said_reverted) {
        const std::string path = file.substr(0, file.find('|'));
        std::map<std::string, std::string> by_change;
        for (const auto& commit : named) {
            const auto [first, added] = by_change.emplace(change_lines(commit, path), commit);
            if (!added) {
                fault(row.name, "receipt fact twice" + version,
                      task + " says " + path + " reverted twice, of " + first->second.substr(0, 12) + " and of its copy " +
                          commit.substr(0, 12) + ": " + built["facts"].dump());
            }
        }
    }
    // What the log says the receipt must say: a git command of the ticket's session that left a
    // file holding what another ticket's commit holds (a cherry-pick, merge, pull, am, switch), or
    // that undid such a commit (a revert), and the developer's content committed with its line.
    for (const auto& e : log_) {
        if (e.step < first_step || !own(e.who) || e.restores_stash || !moves_commits(e.command)) continue;
        std::istringstream commits(git("log --all --format=%H --grep='Kestrune-Ticket: ' -- " + e.path));
        for (std::string commit; std::getline(commits, commit);) {
            const std::string message = of_commit("log -1 --format=%B " + commit);
            const auto line = message.find("Kestrune-Ticket: ");
            const std::string ticket = message.substr(line + 17, message.find('\n', line) - line - 17);
            if (ticket == task) continue;
            const std::string in_commit = of_commit("rev-parse " + commit + ":" + e.path);
            const bool reverting = e.command.find("git revert") != std::string::npos;
            // Paths written from a commit of HEAD's own history go back in it: what they undo is
            // reverted, what they put back was never brought in.
            const bool from_commit = writes_paths_from_commit(e.command);
            const bool in_head = git("merge-base --is-ancestor " + commit + " HEAD && echo yes || echo no") == "yes";
            // A reverse patch of it undoes it too.
            const bool undoes = reverting || ((from_commit || e.command.find("git apply") != std::string::npos) && in_head);
            const bool reverts = undoes && e.before && blob_id(*e.before) == in_commit &&
                                 e.after && of_commit("rev-parse " + commit + "~1:" + e.path) == blob_id(*e.after);
            const auto made = made_at_.find(commit);
            const bool brings = !undoes && e.after && blob_id(*e.after) == in_commit &&
                                (!e.before || blob_id(*e.before) != in_commit) &&
                                (made == made_at_.end() || made->second <= e.step);
            if ((reverts || brings) && !said_moved.contains(e.path + "|" + ticket + (reverts ? "|reverted" : "|brought in"))) {
                fault(row.name, "receipt fact missing" + version,
                      task + "'s command " + (reverts ? "reverted" : "brought in") + " " + ticket + "'s " + e.path + " (" +
                          commit.substr(0, 12) + "): " + built["facts"].dump());
            }
        }
    }
    // A step of the ticket's session (a git command, one writing from history among them, an edit
    // in the shell, the Write or Edit tool) over another actor's uncommitted content whose lines
    // the file no longer holds is said to have discarded it: content no commit held before the
    // step (a stash the step made keeps the lines, but not in the developer's file).
    for (const auto& mine : log_) {
        if (mine.step < first_step || !own(mine.who)) continue;
        for (const auto& theirs : log_) {
            if (own(theirs.who) || !takes_out(mine, theirs)) continue;
            const std::string kind = theirs.who == Actor::Developer ? "developer" : "session";
            if (!said_discarded.contains(mine.path + "|" + kind)) {
                fault(row.name, "receipt fact missing" + version,
                      task + "'s command `" + mine.command + "` discarded the " + kind + "'s uncommitted " + mine.path +
                          ": " + built["facts"].dump() + record_of(mine.path));
            }
        }
    }
    // A file is the ticket's work only where a step of its session left content of its own: what
    // its pull or rebase brought in from another clone's commits is that clone's.
    const json listed = built.contains("sections") ? built["sections"].value("this_ticket", json::array()) : json::array();
    for (const auto& item : listed) {
        if (!item.is_string()) continue;
        const std::string path = item.get<std::string>();
        const auto own_content = [&](const Logged& e) {
            if (e.step < first_step || e.path != path || !own(e.who)) return false;
            if (!e.after || !from_history(e.command)) return true;
            return git("log --all --format=%H --author=" + std::string(kOtherCloneEmail) + " --find-object=" +
                       blob_id(*e.after) + " -- " + path).empty();
        };
        const bool stepped = std::any_of(log_.begin(), log_.end(), [&](const Logged& e) {
            return e.step >= first_step && e.path == path && own(e.who);
        });
        if (stepped && std::none_of(log_.begin(), log_.end(), own_content)) {
            fault(row.name, "touched" + version, task + " lists " + path + ", which only another clone's commits made" +
                                                     record_of(path));
        }
    }
    for (const auto& commit : commits) {
        if (!names_ticket(of_commit("log -1 --format=%B " + commit), task)) continue;
        std::istringstream names(of_commit("show --format= --name-only " + commit));
        for (std::string path; std::getline(names, path);) {
            const std::optional<Actor> who = origin(path, commit);
            if (who == Actor::Developer && !said_not_written.contains(path)) {
                fault(row.name, "receipt fact missing" + version,
                      task + "'s commit " + commit.substr(0, 12) + " took the developer's " + path + ": " + built["facts"].dump());
            }
        }
    }
}

// The table: git's porcelain commands that write the work tree, the index or HEAD, each over a
// state it meets in practice, run by an agent on a ticket, an agent without one, or the developer.
// Each group of rows runs on a program and a repository of its own.
const std::vector<std::vector<Row>> kGroups = {
    {
        {"Claude's clean git revert of T2's commit", Before::OtherTicketCommit, {claude("git revert --no-edit HEAD")}},
        {"Claude's conflicted git revert, resolved with its Write", Before::ConflictingCommits,
         {claude("git revert --no-edit HEAD~1 || true"), claude_writes("{f}", "line one\nline two\nresolved {n}\n"),
          claude("git add {f} && GIT_EDITOR=true git revert --continue")}},
        {"Claude's git cherry-pick of T2's commit", Before::OtherTicketBranch, {claude("git cherry-pick side{n}")}},
        {"Claude's git merge of T2's branch", Before::OtherTicketBranch, {claude("git merge -q --no-ff --no-edit side{n}")}},
        {"Claude's git rebase onto T2's branch", Before::OtherTicketBranch, {claude("git rebase -q side{n}")}},
        // The developer's line is stashed and put back around the rebase: nothing is lost.
        {"Claude's git rebase --autostash onto T2's branch over the developer's edit", Before::OtherTicketBranch,
         {developer_types_in_g(), claude("git rebase -q --autostash side{n}")}},
        {"Codex's git revert of T's commit", Before::OwnCommitThenStaged,
         {dev("git reset -q {g} && git checkout -q -- {g}"), codex("git revert --no-edit HEAD")}},
        // The pull rewrites T2's commit and the revert of it onto another clone's commit: one
        // commit undone, before and after the rebase.
        {"Claude's git revert of T2's commit, then its git pull --rebase over another clone's commit",
         Before::OtherTicketCommit,
         {claude("git revert --no-edit HEAD"),
          dev("cd ../elsewhere && git pull -q --no-rebase origin main && printf 'upstream {n}\\n' >> {g} && "
              "git commit -q -am 'Upstream {n}' && git push -q origin HEAD:main"),
          claude("git pull -q --rebase origin main")}},
    },
    {
        {"Claude's conflicted git pull, resolved with its Write", Before::OtherTicketUpstream,
         {claude("git pull -q --no-rebase --no-edit origin main || true"),
          claude_writes("{f}", "line one\nline two\nmain {n}\nt2 {n}\n"), claude("git add {f} && git commit -q --no-edit")}},
        {"Claude's git apply of T2's patch", Before::OtherTicketPatch, {claude("git apply fix{n}.patch")}},
        {"Claude's git am of T2's mail", Before::OtherTicketPatch, {claude("git am -q mail{n}.mbox")}},
        {"Claude's git switch to T2's branch and back", Before::OtherTicketBranch,
         {claude("git switch -q side{n}"), claude("git switch -q main")}},
        {"git checkout of T2's branch without a ticket", Before::OtherTicketBranch,
         {ticketless("git checkout -q side{n}"), ticketless("git checkout -q main")}},
        // Git's writer of the work tree from the index, over the developer's typed line.
        {"Claude's git checkout-index -f of the file over the developer's edit", Before::DeveloperEdit,
         {claude("git checkout-index -f -- {f}")}},
        {"Claude's git checkout-index -f -a over the developer's edits", Before::DeveloperEdit,
         {dev("printf 'by hand {n}\\n' >> {g}"), claude("git checkout-index -f -a")}},
        // Git's history writers told to throw local changes away.
        {"Claude's git read-tree --reset -u HEAD over the developer's edits", Before::DeveloperEdit,
         {dev("printf 'by hand {n}\\n' >> {g}"), claude("git read-tree --reset -u HEAD")}},
        {"Claude's git switch --discard-changes over the developer's edits", Before::DeveloperEdit,
         {dev("printf 'by hand {n}\\n' >> {g}"), claude("git switch -q --discard-changes main")}},
        {"Claude's git checkout -f over the developer's edits", Before::DeveloperEdit,
         {dev("printf 'by hand {n}\\n' >> {g}"), claude("git checkout -q -f")}},
        // One side of a conflicted merge taken whole: the file is the agent's write, whoever's the side.
        {"Claude's git checkout --ours after its conflicted merge of T2's branch", Before::OtherTicketBranch,
         {dev("printf 'main {n}\\n' >> {f} && git commit -q -am 'main {n}'"),
          claude("git merge -q --no-edit side{n} || true"), claude("git checkout --ours {f}"),
          claude("git add {f} && git commit -q --no-edit")}},
        // A reset of one path writes the index alone: the developer's line stays in the file.
        {"Claude's git reset -- the file over the developer's staged line", Before::DeveloperStaged,
         {claude("git reset -q -- {f}")}},
    },
    {
        {"Claude's git stash and stash pop over its own and the developer's edits", Before::OwnEdits,
         {claude("git stash -q"), claude("git commit -q --allow-empty -m 'between {n}'" + kTicketLine), claude("git stash pop -q")}},
        {"Claude's git stash; pytest; git stash pop in one call", Before::OwnEdits,
         {claude("git stash -q && true; git stash pop -q")}},
        {"Claude's git stash; a slow command; git stash pop in one call", Before::OwnEdits,
         {claude("git stash -q && python3 -c 'import time; time.sleep(2)'; git stash pop -q")}},
        {"the developer's git stash, a pause, git stash pop over Claude's uncommitted Write", Before::OwnEdits,
         {dev("git stash -q"), dev("git stash pop -q")}},
        // The developer's own pace between the two, not an order of threads.
        {"the developer's git stash, two seconds, git stash pop over Claude's uncommitted Write", Before::OwnEdits,
         {dev("git stash -q"), dev("python3 -c 'import time; time.sleep(2)'"), dev("git stash pop -q")}},
        {"Claude's git stash apply over the developer's edit", Before::DeveloperEdit,
         {claude("git stash -q"), claude("git stash apply -q && git stash drop -q")}},
        {"the developer's staged line, then Claude's git commit -am", Before::DeveloperStaged,
         {claude("git commit -q -am 'Take it {n}'" + kTicketLine)}},
        {"Claude's git commit --amend over the developer's staged line", Before::OwnCommitThenStaged,
         {claude("git commit -q --amend --no-edit")}},
        {"the developer's line committed at once", Before::Clean, {dev("printf 'by hand {n}\\n' >> {f} && git commit -q -am 'typed {n}'")}},
        {"Claude's git show into the file, then git commit", Before::OtherTicketCommit,
         {claude("git show HEAD~1:{f} > {f} && git commit -q -am 'Put it back {n}'" + kTicketLine)}},
    },
    {
        {"Claude's git checkout -- over the developer's edit", Before::DeveloperEdit, {claude("git checkout -- {f}")}},
        {"Claude's git checkout -- over the developer's line and Codex's above it", Before::DeveloperEdit,
         {codex("printf 't2 {n}\\n' >> {f}"), claude("git checkout -- {f}")}},
        {"Claude's git restore over Codex's edit", Before::OtherSession, {claude("git restore {f}")}},
        {"Claude's git reset --hard over the developer's staged line", Before::DeveloperStaged, {claude("git reset -q --hard")}},
        {"Claude's git reset --mixed and --soft", Before::Clean,
         {claude("printf 'own {n}\\n' >> {f} && git commit -q -am 'own {n}'" + kTicketLine), claude("git reset -q HEAD~1"),
          claude("git add {f} && git commit -q -m 'again {n}'" + kTicketLine), claude("git reset -q --soft HEAD~1")}},
        {"Claude's git mv and git rm", Before::Clean, {claude("git mv {f} moved{n}.txt && git rm -q {g}")}},
        // The file stays in the work tree, untracked, the developer's line in it: the commit's
        // deletion is whoever took it out of the index.
        {"Claude's git rm --cached over the developer's edit, then its commit with T's line", Before::DeveloperEdit,
         {claude("git rm -q --cached {f}"), claude("git commit -q -m 'Stop tracking {n}'" + kTicketLine)}},
        {"the developer's git rm --cached, then Claude's commit with T's line", Before::Clean,
         {dev("git rm -q --cached {f}"), claude("git commit -q -m 'Stop tracking {n}'" + kTicketLine)}},
        {"Claude's git clean -f of the developer's new file", Before::Clean,
         {dev("printf 'new\\n' > new{n}.txt"), claude("git clean -q -f new{n}.txt")}},
        {"the developer's git checkout -- over Claude's Write", Before::Clean,
         {claude_writes("{f}", "written {n}\n"), dev("git checkout -- {f}")}},
        {"Codex's git checkout -- over Claude's Write", Before::Clean,
         {claude_writes("{f}", "written {n}\n"), codex("git checkout -- {f}")}},
        {"Claude's git restore, reset --hard and clean -f over the developer's lines after its commit", Before::Clean,
         {dev("printf 'dev {n}\\n' >> {f} && printf 'dev {n}\\n' >> {g} && git commit -q -am 'dev {n}'"),
          dev("printf 'typed {n}\\n' >> {f} && printf 'typed {n}\\n' >> {g} && printf 'new\\n' > new{n}.txt"),
          claude("git restore {f} && git reset -q --hard && git clean -q -f new{n}.txt")}},
        {"a ticketless session's git checkout -- over the developer's edit", Before::DeveloperEdit,
         {ticketless("git checkout -- {f}")}},
        {"Claude's git update-index --assume-unchanged, then its Write", Before::Clean,
         {claude("git update-index --assume-unchanged {f}"), claude_writes("{f}", "written {n}\n"),
          dev("git update-index --no-assume-unchanged {f}")}},
        {"no-op rewrite, then Claude's git status", Before::NoOpRewrite, {claude("git status --short")}},
        {"no-op rewrite, then Claude's git add -A", Before::NoOpRewrite, {claude("git add -A")}},
        {"no-op rewrite, then the developer's git rm", Before::NoOpRewrite, {dev("git rm -q {g}")}},
        // The whole-tree forms of the commands above, and a forced rm of one path, over the
        // developer's typed lines.
        {"Claude's git checkout -- . over the developer's edits", Before::DeveloperEdit,
         {developer_types_in_g(), claude("git checkout -- .")}},
        {"Claude's git restore . over the developer's edits", Before::DeveloperEdit,
         {developer_types_in_g(), claude("git restore .")}},
        {"Claude's git rm -f over the developer's edit", Before::DeveloperEdit, {claude("git rm -q -f {f}")}},
        {"Claude's git clean -f of every untracked file over the developer's new file", Before::Clean,
         {dev("printf 'new\\n' > new{n}.txt"), claude("git clean -q -f")}},
        {"Claude's git clean -fd over the developer's new folder", Before::Clean,
         {dev("mkdir -p new{n} && printf 'new\\n' > new{n}/x.txt"), claude("git clean -q -fd")}},
        {"Claude's git restore -S -W over the developer's staged line", Before::DeveloperStaged,
         {claude("git restore -S -W {f}")}},
        // The stash keeps the lines, but the developer's files no longer hold them.
        {"Claude's git stash push over the developer's edits, not popped", Before::DeveloperEdit,
         {developer_types_in_g(), claude("git stash push -q")}},
    },
};

// Git's options before the subcommand, one spelling of each from git(1)'s list (`-C` and the
// pager options included), and the shell's ways of running a command: "G" is the git command, "O"
// its options, "S" its subcommand; "{d}" the row's folder. `--no-lazy-fetch` and `--attr-source`
// are newer than the git these tests run, which refuses them; the command reader's own table
// takes them.
const std::vector<std::string> kGitOptions = {
    "-c core.quotepath=off", "-c color.ui=never", "-C .", "--no-pager", "-P", "-p", "--no-optional-locks",
    "--git-dir=.git", "--git-dir .git --work-tree .", "--literal-pathspecs", "--no-replace-objects",
    "--config-env=core.pager=HOME", "--exec-path=/usr/lib/git-core", "--namespace=ns -c core.editor=true",
    "--paginate --glob-pathspecs", "--noglob-pathspecs --namespace ns", "--icase-pathspecs --work-tree=.",
    "--config-env core.pager=HOME --git-dir=.git --bare --work-tree=.",
};
const std::vector<std::string> kShellForms = {
    "env LC_ALL=C G", "command G", "/usr/bin/git O S", "(cd . && G)", "sh -c 'G'", "bash -lc 'G'",
    "true; G", "true && G", "{ G; }", "LC_ALL=C G", "exec G",
};
// The same from the row's own subfolder.
const std::vector<std::string> kFolderForms = {
    "cd {d} && G", "git -C {d} O S", "(cd {d} && G)", "sh -c 'cd {d}; G'",
};

// The agent's commands of a row, each spelled in turn: every one of git's options over the plain
// shell form, then the shell's forms, each with one option in turn.
std::vector<Row> spelled_rows(const std::string& name, Before before, const std::string& plain,
                              const std::vector<std::string>& spellings, bool in_subfolder) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        const std::string& options = kGitOptions[i % kGitOptions.size()];
        const Step step = claude_spelled(spellings[i], options, plain);
        rows.push_back({name + " as `" + step.command + "`", before, {step}, in_subfolder});
    }
    return rows;
}
std::vector<std::string> options_only() { return std::vector<std::string>(kGitOptions.size(), "G"); }

std::vector<std::vector<Row>> all_groups() {
    std::vector<std::vector<Row>> groups = kGroups;
    const auto add = [&](std::vector<Row> rows) { groups.push_back(std::move(rows)); };
    // Claude's checkout over the developer's typed line, in every option and every shell form.
    add(spelled_rows("Claude's git checkout -- over the developer's edit", Before::DeveloperEdit, "git checkout -- {f}",
                     options_only(), false));
    add(spelled_rows("Claude's git checkout -- over the developer's edit", Before::DeveloperEdit, "git checkout -- {f}",
                     kShellForms, false));
    {
        // Git's line in the forms git itself expands: an alias of each kind, from the repository's
        // config and from the user's (set up with the program), and git run by a program that names
        // no path; then the commands that take one file's change out beside another's.
        const Step typed_g = developer_types_in_g();
        add({
                 {"Claude's `git undo` (alias undo = checkout --) over the developer's edit", Before::DeveloperEdit,
                  {as_alias(claude("git undo {f}"), "git checkout -- {f}")}},
                 {"Claude's `git drop` (alias drop = !git checkout --) over the developer's edit", Before::DeveloperEdit,
                  {as_alias(claude("git drop {f}"), "git checkout -- {f}")}},
                 {"Claude's `git wipe` (the user's alias wipe = reset -q --hard) over the developer's edits",
                  Before::DeveloperEdit, {typed_g, as_alias(claude("git wipe"), "git reset -q --hard")}},
                 {"Claude's `git -c alias.scrub='reset -q --hard' scrub` (an alias set on the line) over the developer's edits",
                  Before::DeveloperEdit, {typed_g, as_alias(claude("git -c alias.scrub='reset -q --hard' scrub"), "git reset -q --hard")}},
                 {"Codex's `git putback` (the user's alias putback = !f() { git checkout -- \"$@\"; }; f) over the developer's edit",
                  Before::DeveloperEdit, {as_alias(codex("git putback {f}"), "git checkout -- {f}")}},
                 {"Claude's `git back` (alias back = undo, itself an alias) over the developer's edit", Before::DeveloperEdit,
                  {as_alias(claude("git back {f}"), "git checkout -- {f}")}},
                 {"Claude's `git rv` (the user's alias rv = revert) of T2's commit", Before::OtherTicketCommit,
                  {as_alias(claude("git rv --no-edit HEAD"), "git revert --no-edit HEAD")}},
                 {"Claude's make target running git checkout -- . over the developer's edit", Before::DeveloperEdit,
                  {behind(claude("make -s reset"))}},
                 {"Claude's npm run target running git checkout -- . over the developer's edit", Before::DeveloperEdit,
                  {behind(claude("npm run reset"))}},
                 {"Codex's npm run target running git reset --hard over the developer's edits", Before::DeveloperEdit,
                  {typed_g, behind(codex("npm run wipe"))}},
                 {"Claude's script file running git checkout -- . over the developer's edit", Before::DeveloperEdit,
                  {behind(claude("./scripts/reset.sh"))}},
                 {"Codex's sh of a script file running git reset --hard over the developer's edits", Before::DeveloperEdit,
                  {typed_g, behind(codex("sh scripts/wipe.sh"))}},
                 {"Claude's git stash push -- of one file while another holds the developer's line too",
                  Before::DeveloperEdit, {typed_g, claude("git stash push -q -- {f}")}},
                 {"Claude's git diff piped to git apply -R over the developer's edit", Before::DeveloperEdit,
                  {claude("git diff {f} | git apply -R")}},
                 {"Claude's git diff written, applied with -R and removed in one call over the developer's edit",
                  Before::DeveloperEdit, {claude("git diff {f} > own{n}.patch && git apply -R own{n}.patch && rm own{n}.patch")}},
                 {"Codex's `git rv` (the user's alias rv = revert) of T's commit", Before::OwnCommitThenStaged,
                  {dev("git reset -q {g} && git checkout -q -- {g}"), as_alias(codex("git rv --no-edit HEAD"), "git revert --no-edit HEAD")}},
                 {"Codex's git diff piped to git apply -R over the developer's edit", Before::DeveloperEdit,
                  {codex("git diff {f} | git apply -R")}},
                 // An alias git takes from a variable the line sets (`--config-env`), and one read from a
                 // folder whose name holds a blank, quoted as the shell quotes it.
                 {"Claude's `KX=… git --config-env=alias.kx=KX kx` (an alias from the line's variable) over the developer's edits",
                  Before::DeveloperEdit,
                  {typed_g, as_alias(claude("KX='reset -q --hard' git --config-env=alias.kx=KX kx"), "git reset -q --hard")}},
                 {"Codex's `export KY=…; git --config-env alias.ky=KY ky` over the developer's edits", Before::DeveloperEdit,
                  {typed_g, as_alias(codex("export KY='reset -q --hard'; git --config-env alias.ky=KY ky"), "git reset -q --hard")}},
                 {"Claude's `git -C \"in dir\" wipe` (a folder named with a blank) over the developer's edits",
                  Before::DeveloperEdit,
                  {typed_g, dev("mkdir -p 'in dir {n}'"), as_alias(claude("git -C \"in dir {n}\" wipe"), "git reset -q --hard")}},
                 {"Codex's `git -C in\\ dir wipe` (a folder named with a blank) over the developer's edits", Before::DeveloperEdit,
                  {typed_g, dev("mkdir -p 'in dir {n}'"), as_alias(codex("git -C in\\ dir\\ {n} wipe"), "git reset -q --hard")}},
                 // Pathspecs git reads from a file that names them, kept outside the work tree's files.
                 {"Claude's git checkout --pathspec-from-file of a list naming the file over the developer's edit",
                  Before::DeveloperEdit,
                  {dev("printf '{f}\\n' > .git/list{n}"),
                   as_alias(claude("git checkout --pathspec-from-file=.git/list{n}"), "git checkout -- {f}")}},
             });
    }
    {
        auto rows = spelled_rows("Claude's git checkout -- in a subfolder over the developer's edit", Before::DeveloperEdit,
                                 "git checkout -- {f}", {}, true);
        for (std::size_t i = 0; i < kFolderForms.size(); ++i) {
            Step step = claude_spelled(kFolderForms[i], kGitOptions[i], "git checkout -- {b}");
            step.plain = "git checkout -- {f}";
            rows.push_back({"Claude's git checkout -- in a subfolder as `" + step.command + "`", Before::DeveloperEdit,
                            {step}, true});
        }
        Step restore = claude_spelled("cd {d} && G", "-c core.quotepath=off", "git restore {b}");
        restore.plain = "git restore {f}";
        rows.push_back({"Claude's git restore in a subfolder over Codex's edit", Before::OtherSession, {restore}, true});
        // An alias from the subfolder reads its paths there; a shell alias runs at the top of the
        // work tree, so its paths are the top's.
        rows.push_back({"Claude's `cd sub && git undo` (alias undo = checkout --) over the developer's edit",
                        Before::DeveloperEdit, {as_alias(claude("cd {d} && git undo {b}"), "git checkout -- {f}")}, true});
        rows.push_back({"Claude's `cd sub && git drop` (alias drop = !git checkout --) of the top's path over the developer's edit",
                        Before::DeveloperEdit, {as_alias(claude("cd {d} && git drop {f}"), "git checkout -- {f}")}, true});
        // The subfolder's whole tree.
        rows.push_back({"Claude's git rm -r -f . in a subfolder over the developer's edit", Before::DeveloperEdit,
                        {claude("cd {d} && git rm -r -q -f .")}, true});
        add(std::move(rows));
    }
    {
        // Pathspecs as gitglossary(7) lists them, read against the files git would touch: globs and
        // every magic, long and short, alone and combined, `attr:` by the repository's attributes,
        // with the developer's line in the second file left where a pathspec excludes it.
        const Step typed_g = developer_types_in_g();
        add({
                 {"Claude's git checkout -- of a glob and :(exclude) over the developer's edits", Before::DeveloperEdit,
                  {typed_g, claude("git checkout -- '*{n}.txt' ':(exclude){g}'")}},
                 {"Claude's git checkout -- of a glob in a folder over the developer's edits", Before::DeveloperEdit,
                  {typed_g, claude("git checkout -- '{d}/*.txt'")}, true},
                 {"Codex's git checkout -- of a glob over the developer's edits", Before::DeveloperEdit,
                  {typed_g, codex("git checkout -- '*{n}.txt'")}},
                 {"Claude's git checkout -- :/ from a subfolder over the developer's edit", Before::DeveloperEdit,
                  {claude("cd {d} && git checkout -- :/{f}")}, true},
                 {"Claude's git checkout -- :(top,glob) and :!/ from a subfolder over the developer's edits",
                  Before::DeveloperEdit, {typed_g, claude("cd {d} && git checkout -- ':(top,glob)**/*{n}.txt' ':!/{g}'")}, true},
                 {"Claude's git checkout -- :(icase) and :^ from a subfolder over the developer's edits",
                  Before::DeveloperEdit, {typed_g, claude("cd {d} && git checkout -- ':(icase)*{n}.TXT' ':^g{n}.txt'")}, true},
                 {"Claude's git checkout -- :(literal) from a subfolder over the developer's edit", Before::DeveloperEdit,
                  {claude("cd {d} && git checkout -- ':(literal){b}'")}, true},
                 // Git's pathspec options: `--icase-pathspecs` folds the case of a plain path too.
                 {"Claude's git --icase-pathspecs checkout -- of the file's name in capitals over the developer's edit",
                  Before::DeveloperEdit, {claude("git --icase-pathspecs checkout -- F{n}.TXT")}},
                 {"Codex's GIT_ICASE_PATHSPECS=1 git checkout -- of the file's name in capitals over the developer's edit",
                  Before::DeveloperEdit, {codex("GIT_ICASE_PATHSPECS=1 git checkout -- F{n}.TXT")}},
                 {"Claude's export GIT_ICASE_PATHSPECS=yes, then git checkout -- of the file's name in capitals over the developer's edit",
                  Before::DeveloperEdit, {claude("export GIT_ICASE_PATHSPECS=yes; git checkout -- F{n}.TXT")}},
                 {"Codex's git checkout -- :/ from a subfolder over the developer's edit", Before::DeveloperEdit,
                  {codex("cd {d} && git checkout -- :/{f}")}, true},
                 // The row's first file has an attribute of the repository's .gitattributes, its
                 // second none: the checkout puts back the second alone.
                 {"Claude's git checkout -- :(exclude,attr:scratch) over the developer's edits", Before::DeveloperEdit,
                  {typed_g, claude("git checkout -- ':(exclude,attr:scratch)'")}},
                 // A script's shell given git's variable; git rm and git clean of patterns; a stash of
                 // what is staged, which names no path.
                 {"Codex's env GIT_ICASE_PATHSPECS=1 sh -c of git checkout -- of the file's name in capitals over the developer's edit",
                  Before::DeveloperEdit, {codex("env GIT_ICASE_PATHSPECS=1 sh -c 'git checkout -- F{n}.TXT'")}},
                 {"Claude's git rm -f -- :(glob) over the developer's edit", Before::DeveloperEdit,
                  {claude("git rm -q -f -- ':(glob){f}'")}},
                 {"Claude's git clean -f -- of a glob over the developer's new file", Before::Clean,
                  {dev("printf 'new\\n' > new{n}.txt"), claude("git clean -q -f -- 'new{n}.*'")}},
                 {"Claude's git stash push --staged over the developer's staged line", Before::DeveloperStaged,
                  {claude("git stash push -q --staged")}},
                 {"Claude's git checkout -- :(attr:scratch) over the developer's edits", Before::DeveloperEdit,
                  {typed_g, claude("git checkout -- ':(attr:scratch)'")}},
                 // A reverse patch of the whole tree, and one limited to a path by apply's own
                 // pattern.
                 {"Claude's git diff piped to git apply -R over the developer's edits", Before::DeveloperEdit,
                  {typed_g, claude("git diff | git apply -R")}},
                 {"Claude's git diff piped to git apply -R --include of the file over the developer's edits",
                  Before::DeveloperEdit, {typed_g, claude("git diff | git apply -R --include={f}")}},
             });
    }
    // The developer's line typed (or Codex's written) while Claude is between two calls of one
    // turn, taken out by the next call: in the shell or with the Edit tool, over the committed file
    // or beside Claude's own uncommitted Write.
    {
        const std::string own = "line one\nline two\nown {n}\n";
        const Step typed = dev("printf 'by hand {n}\\n' >> {f}");
        const Step codex_appends = codex("printf 't2 {n}\\n' >> {f}");
        const std::string python =
            "python3 -c \"import sys; p = sys.argv[1]; t = open(p).read(); open(p, 'w').write(t.replace('by hand {n}\\n', ''))\" {f}";
        add({
            {"Claude's sed -i of the developer's line typed between its calls", Before::Clean,
             {claude("cat {f}"), typed, claude_next("sed -i '/by hand {n}/d' {f}")}},
            {"Claude's sed -i of the developer's line typed beside its own Write", Before::Clean,
             {claude_writes("{f}", own), typed, claude_next("sed -i '/by hand {n}/d' {f}")}},
            {"Claude's python3 -c rewrite without the developer's line typed between its calls", Before::Clean,
             {claude("cat {f}"), typed, claude_next(python)}},
            {"Claude's python3 -c rewrite without the developer's line typed beside its own Write", Before::Clean,
             {claude_writes("{f}", own), typed, claude_next(python)}},
            {"Claude's Edit taking out the developer's line typed between its calls", Before::Clean,
             {claude("cat {f}"), typed, claude_edits("{f}", "line one\nline two\n")}},
            {"Claude's Edit taking out the developer's line typed beside its own Write", Before::Clean,
             {claude_writes("{f}", own), typed, claude_edits("{f}", own)}},
            {"Claude's sed -i of the developer's line typed beside its own Write, changing its own line too", Before::Clean,
             {claude_writes("{f}", own), typed, claude_next("sed -i '/by hand {n}/d; s/own {n}/own {n} changed/' {f}")}},
            {"Claude's Edit taking out the developer's line typed beside its own Write, changing its own line too",
             Before::Clean, {claude_writes("{f}", own), typed, claude_edits("{f}", "line one\nline two\nown {n} changed\n")}},
            {"Claude's sed -i of Codex's line written between its calls", Before::Clean,
             {claude("cat {f}"), codex_appends, claude_next("sed -i '/t2 {n}/d' {f}")}},
            {"Claude's sed -i of Codex's line written beside its own Write", Before::Clean,
             {claude_writes("{f}", own), codex_appends, claude_next("sed -i '/t2 {n}/d' {f}")}},
            {"Codex's sed -i of the developer's line typed between its calls", Before::Clean,
             {codex("cat {f}"), typed, codex_next("sed -i '/by hand {n}/d' {f}")}},
            {"Codex's python3 -c rewrite without the developer's line typed beside its own edit", Before::Clean,
             {codex("printf 'own {n}\\n' >> {f}"), typed, codex_next(python)}},
        });
    }
    // Several actors' uncommitted lines in one file, one over another, thrown away together by
    // Claude's put-back, its whole-tree forms and the targets that run git naming no path: every
    // actor whose lines the file lost is named, however deep they lay; a stash put back loses none.
    {
        const Step codex_appends = codex("printf 't2 {n}\\n' >> {f}");
        const Step typed_again = dev("printf 'by hand again {n}\\n' >> {f}");
        add({
            {"Claude's git checkout -- over the developer's line, Codex's above it and the developer's again",
             Before::DeveloperEdit, {codex_appends, typed_again, claude("git checkout -- {f}")}},
            {"Claude's git checkout -- over Codex's line and the developer's above it", Before::OtherSession,
             {typed_again, claude("git checkout -- {f}")}},
            {"Claude's git checkout -- over the developer's line beneath two of Codex's", Before::DeveloperEdit,
             {codex_appends, codex("printf 't2 again {n}\\n' >> {f}"), claude("git checkout -- {f}")}},
            {"Claude's git checkout -- over the developer's line beneath its own", Before::DeveloperEdit,
             {claude("printf 'own {n}\\n' >> {f}"), claude("git checkout -- {f}")}},
            {"Claude's make target running git checkout -- . over the developer's line and Codex's above it",
             Before::DeveloperEdit, {codex_appends, behind(claude("make -s reset"))}},
            {"Claude's npm run target running git checkout -- . over Codex's line and the developer's above it",
             Before::OtherSession, {typed_again, behind(claude("npm run reset"))}},
            {"Claude's script file running git checkout -- . over the developer's line, Codex's and the developer's again",
             Before::DeveloperEdit, {codex_appends, typed_again, behind(claude("./scripts/reset.sh"))}},
            {"Claude's git reset --hard over the developer's and Codex's lines, one over the other in two files",
             Before::DeveloperEdit,
             {codex("printf 't2 {n}\\n' >> {f} && printf 't2 {n}\\n' >> {g}"), developer_types_in_g(),
              claude("git reset -q --hard")}},
            {"Claude's git stash and stash pop over the developer's line and Codex's above it", Before::DeveloperEdit,
             {codex_appends, claude("git stash -q"), claude("git stash pop -q")}},
        });
    }
    // A later session of another ticket redoing what an earlier one wrote and the developer's `git
    // checkout --` put back, by every act that writes a file; and another ticket's `commit -am`
    // taking what each of git's writers left in the work tree.
    {
        const std::string changed = "line one\nline 2\n";
        const std::string sed = "sed -i 's/line two/line 2/' {f}";
        const Step undone = dev("git checkout -- {f}");
        Step edit_redo = claude_edits("{f}", changed);
        edit_redo.goes_on = false;
        const std::string t2_commit = "git commit -q -am 'Second ticket {n}' -m 'Kestrune-Ticket: T2'";
        // The developer's commit of a line to the file on a branch of its own, main left as it was.
        const auto kept = [](const std::string& file) {
            return dev("git checkout -q -b kept{n} && printf 'kept {n}\\n' >> " + file +
                       " && git commit -q -am 'kept {n}' && git checkout -q main");
        };
        const Step kept_f = kept("{f}");
        const Step kept_g = kept("{g}");
        add({
            {"Claude's Edit redoing Codex's sed -i the developer put back", Before::Clean,
             {codex(sed), undone, edit_redo}},
            {"Claude's Write redoing Codex's sed -i the developer put back", Before::Clean,
             {codex(sed), undone, claude_writes("{f}", changed)}},
            {"Claude's sed -i redoing Codex's sed -i the developer put back", Before::Clean,
             {codex(sed), undone, claude(sed)}},
            {"Codex's sed -i redoing Claude's Write the developer put back", Before::Clean,
             {claude_writes("{f}", changed), undone, codex(sed)}},
            {"Codex's sed -i redoing Claude's Edit the developer put back", Before::Clean,
             {edit_redo, undone, codex(sed)}},
            {"Claude's Edit on T redoing a ticketless session's Write the developer put back", Before::Clean,
             {{Actor::ClaudeWithoutTicket, "{f}", true, changed, ""}, undone, edit_redo}},
            {"Codex's printf redoing Claude's Edit the developer put back", Before::Clean,
             {edit_redo, undone, codex("printf 'line one\\nline 2\\n' > {f}")}},
            // A revert whose content a ticketless session's sed -i once left, put back since.
            {"Claude's git revert of T2's commit redoing a ticketless session's sed -i the developer put back",
             Before::OtherTicketCommit,
             {ticketless("sed -i '/t2 {n}/d' {f}"), undone, claude("git revert --no-edit HEAD")}},
            {"Codex's sed -i redoing Claude's sed -i the developer put back", Before::Clean,
             {claude(sed), undone, codex(sed)}},
            {"Claude's git restore --source of the content before T2's second commit", Before::OtherTicketCommit,
             {codex("printf 't2 again {n}\\n' >> {f} && git commit -q -am 'Second ticket again {n}' -m 'Kestrune-Ticket: T2'"),
              claude("git restore --source=HEAD~1 {f}")}},
            // The developer's formatter, then Claude's line beside it, committed on a branch of
            // its own and merged back: the file holds both, nothing was discarded.
            {"Claude's Edit beside the developer's reformat, committed on a branch and merged back", Before::Clean,
             {dev("sed -i 's/^line one$/line one  # formatted/' {f}"),
              {Actor::ClaudeOnT, "{f}", true, "line one  # formatted\nline two\nown {n}\n", "", false, "Edit"},
              claude("git switch -q -c feat{n}"), claude("git commit -q -am 'own {n}'" + kTicketLine),
              claude("git switch -q main"), claude("git merge -q --no-ff --no-edit feat{n}")}},
        });
        // Each of git's writers that leaves the commit to a later command, and a shell edit.
        add({
            {"Codex's commit -am of Claude's git apply", Before::Clean,
             {dev("printf 'applied {n}\\n' >> {f} && git diff > ../own{n}.patch && git checkout -- {f}"),
              claude("git apply ../own{n}.patch"), codex(t2_commit)}},
            {"Codex's commit -am of Claude's git restore --source", Before::Clean,
             {kept_f, claude("git restore --source=kept{n} {f}"), codex(t2_commit)}},
            {"Codex's commit -am of Claude's git read-tree -u", Before::Clean,
             {kept_g, claude("git read-tree -m -u kept{n}"), codex(t2_commit)}},
            {"Codex's commit -am of Claude's git checkout of a commit -- the file", Before::Clean,
             {kept_f, claude("git checkout kept{n} -- {f}"), codex(t2_commit)}},
            {"Codex's commit -am of Claude's git stash pop", Before::Clean,
             {claude_writes("{f}", changed), claude("git stash -q"), claude("git stash pop -q"), codex(t2_commit)}},
            {"Codex's commit -am of Claude's sed -i", Before::Clean, {claude(sed), codex(t2_commit)}},
            {"Codex's commit -am of Claude's git checkout-index", Before::Clean,
             {kept_f, claude("git read-tree kept{n} && git checkout-index -f -- {f} && git read-tree HEAD"), codex(t2_commit)}},
            {"Codex's commit -am of Claude's git cherry-pick -n", Before::Clean,
             {kept_f, claude("git cherry-pick -n kept{n}"), codex(t2_commit)}},
            {"Codex's commit -am of Claude's git merge --squash", Before::Clean,
             {kept_f, claude("git merge -q --squash kept{n}"), codex(t2_commit)}},
            {"Codex's commit -am of Claude's git show into the file", Before::Clean,
             {kept_f, claude("git show kept{n}:{f} > {f}"), codex(t2_commit)}},
        });
    }
    // The commands that undo or bring in another ticket's commits and those that throw work away.
    {
        std::vector<Row> rows;
        for (auto& more : {spelled_rows("Claude's git revert of T2's commit", Before::OtherTicketCommit,
                                        "git revert --no-edit HEAD",
                                        {"G", "sh -c 'G'", "env LC_ALL=C G", "cd . && G"}, false),
                           spelled_rows("Claude's git cherry-pick of T2's commit", Before::OtherTicketBranch,
                                        "git cherry-pick side{n}", {"env LC_ALL=C G", "(cd . && G)"}, false),
                           spelled_rows("Claude's git reset --hard over the developer's staged line", Before::DeveloperStaged,
                                        "git reset -q --hard", {"command G", "/usr/bin/git O S", "G"}, false)}) {
            rows.insert(rows.end(), more.begin(), more.end());
        }
        rows.push_back({"Claude's git stash and stash pop, spelled, over its own and the developer's edits", Before::OwnEdits,
                        {claude_spelled("G", "-c core.quotepath=off", "git stash -q"),
                         claude("git commit -q --allow-empty -m 'between {n}'" + kTicketLine),
                         claude_spelled("G", "--no-optional-locks", "git stash pop -q")}});
        rows.push_back({"Claude's `git -c core.editor=true revert` of T2's commit", Before::OtherTicketCommit,
                        {claude_spelled("G", "-c core.editor=true", "git revert --no-edit HEAD")}});
        add(std::move(rows));
    }
    // Git's other commands that write the work tree from history, and patches by every road.
    add({
        {"Claude's git restore --source of the content before T2's commit", Before::OtherTicketCommit,
         {claude("git restore --source=HEAD~1 {f}")}},
        {"Claude's git restore --source=HEAD~1 . of T2's commit", Before::OtherTicketCommit,
         {claude("git restore --source=HEAD~1 .")}},
        {"Claude's git revert -n of T2's commit", Before::OtherTicketCommit, {claude("git revert -n HEAD")}},
        {"Claude's git cherry-pick -n of T2's commit", Before::OtherTicketBranch, {claude("git cherry-pick -n side{n}")}},
        {"Claude's git checkout HEAD~1 -- . of T2's commit", Before::OtherTicketCommit, {claude("git checkout HEAD~1 -- .")}},
        {"Claude's git show of T2's commit piped to git apply -R", Before::OtherTicketCommit,
         {claude("git show HEAD -- {f} | git apply -R")}},
        {"Claude's git checkout of T2's commit -- the file", Before::OtherTicketBranch, {claude("git checkout side{n} -- {f}")}},
        {"Claude's git checkout of T2's commit -- the file over the developer's edit", Before::OtherTicketBranch,
         {dev("printf 'by hand {n}\\n' >> {f}"), claude("git checkout side{n} -- {f}")}},
        {"Claude's git restore --source=HEAD over the developer's edit", Before::DeveloperEdit,
         {claude("git restore --source=HEAD {f}")}},
        // Codex's put-back leaves committed content: nobody's uncommitted work for Claude to discard.
        {"Claude's git restore --source over Codex's put-back of its scratch line", Before::OtherTicketCommit,
         {codex("printf 'scratch {n}\\n' >> {f}"), codex("git checkout -- {f}"), claude("git restore --source=HEAD~1 {f}")}},
        {"Claude's git read-tree -u of T2's folder", Before::OtherTicketBranch,
         {claude("git read-tree --prefix=vendored{n}/ -u side{n}:{d}")}, true},
        {"Claude's git apply of T2's patch outside the folder", Before::OtherTicketPatch, {claude("git apply ../patch{n}")}},
        {"Claude's git apply of T2's patch, written, applied and removed in the same call", Before::OtherTicketPatch,
         {claude("cat > own{n}.patch <<'EOF'\n{bytes of ../patch{n}}EOF\ngit apply own{n}.patch && rm own{n}.patch")}},
        {"Claude's git apply of T2's patch from a heredoc", Before::OtherTicketPatch,
         {claude("git apply <<'EOF'\n{bytes of ../patch{n}}EOF")}},
        {"Claude's git apply of T2's patch from standard input", Before::OtherTicketPatch, {claude("git apply < fix{n}.patch")}},
        {"Claude's git apply of T2's patch from a pipe", Before::OtherTicketPatch, {claude("cat ../patch{n} | git apply")}},
        {"Claude's git apply of T2's patch that was there before, removed in the same call", Before::OtherTicketPatch,
         {claude("git apply fix{n}.patch && rm fix{n}.patch")}},
    });
    // Commits another clone made, brought in under Claude's own: nobody's work here.
    add({
        {"Claude's git fetch and git rebase onto another clone's commit", Before::OtherCloneCommit,
         {claude("git fetch -q origin && git rebase -q origin/main")}},
        {"Claude's git pull --rebase of another clone's commit", Before::OtherCloneCommit,
         {claude("git pull -q --rebase origin main")}},
        {"Claude's git pull of another clone's commit", Before::OtherCloneCommit,
         {claude("git pull -q --no-rebase --no-edit origin main")}},
        // The same brought in by a fetch that moves no remote-tracking ref (a pull or fetch of a
        // path, which only FETCH_HEAD keeps), or in a clone that writes no reflogs, the other
        // clone's commit made a second before.
        {"Claude's fast-forward git pull of another clone's commit by path", Before::Clean,
         {dev("cd ../elsewhere && git pull -q --no-rebase origin main && printf 'upstream {n}\\n' >> {f} && "
              "git commit -q -am 'Upstream {n}' && git push -q origin HEAD:main"),
          claude("git pull -q --ff-only ../origin.git main")}},
        {"Claude's git pull of another clone's commit by path", Before::OtherCloneCommit,
         {claude("git pull -q --no-rebase --no-edit ../origin.git main")}},
        {"Claude's git pull --rebase of another clone's commit by path", Before::OtherCloneCommit,
         {claude("git pull -q --rebase ../origin.git main")}},
        {"Claude's git fetch by path and git rebase onto FETCH_HEAD", Before::OtherCloneCommit,
         {claude("git fetch -q ../origin.git main && git rebase -q FETCH_HEAD")}},
        {"Claude's git pull of another clone's commit in a clone without reflogs", Before::Clean,
         {dev("git config core.logAllRefUpdates false && rm -rf .git/logs"),
          dev("cd ../elsewhere && git pull -q --no-rebase origin main && printf 'upstream {n}\\n' >> {f} && "
              "git commit -q -am 'Upstream {n}' && git push -q origin HEAD:main"),
          claude("printf 'own {n}\\n' >> {g} && git commit -q -am 'own {n}'" + kTicketLine),
          claude("git pull -q --no-rebase --no-edit origin main"), dev("git config --unset core.logAllRefUpdates")}},
        {"Claude's git fetch and git rebase in a clone without reflogs", Before::Clean,
         {dev("git config core.logAllRefUpdates false && rm -rf .git/logs"),
          dev("cd ../elsewhere && git pull -q --no-rebase origin main && printf 'upstream {n}\\n' >> {f} && "
              "git commit -q -am 'Upstream {n}' && git push -q origin HEAD:main"),
          claude("printf 'own {n}\\n' >> {g} && git commit -q -am 'own {n}'" + kTicketLine),
          claude("git fetch -q origin && git rebase -q origin/main"), dev("git config --unset core.logAllRefUpdates")}},
        // The same fetched by path into a branch of this clone's own with no FETCH_HEAD written:
        // nothing but the commit's committer (not this clone's, and older than the command) says
        // it was made elsewhere.
        {"Claude's git fetch by path into a local branch and git rebase onto it, no FETCH_HEAD", Before::OtherCloneCommit,
         {claude("git fetch -q --no-write-fetch-head ../origin.git main:upstream{n} && git rebase -q upstream{n}")}},
        {"Claude's git fetch by path into a local branch and git merge of it, no FETCH_HEAD", Before::OtherCloneCommit,
         {claude("git fetch -q --no-write-fetch-head ../origin.git main:upstream{n} && git merge -q --no-edit upstream{n}")}},
        {"Claude's git fetch by path into a local branch and git rebase onto it, no FETCH_HEAD nor reflogs", Before::Clean,
         {dev("git config core.logAllRefUpdates false && rm -rf .git/logs"),
          dev("cd ../elsewhere && git pull -q --no-rebase origin main && printf 'upstream {n}\\n' >> {f} && "
              "git commit -q -am 'Upstream {n}' && git push -q origin HEAD:main"),
          claude("printf 'own {n}\\n' >> {g} && git commit -q -am 'own {n}'" + kTicketLine),
          claude("git fetch -q --no-write-fetch-head ../origin.git main:upstream{n} && git rebase -q upstream{n}"),
          dev("git config --unset core.logAllRefUpdates")}},
        // The other clone's commit dated a second back: git keeps whole seconds, and a commit of the
        // second the command began in cannot be told from one the command made (the program leaves
        // it to the command), which a commit made under a second before the call could be.
        {"Claude's fast-forward git merge of another clone's commit fetched by path, no FETCH_HEAD nor reflogs", Before::Clean,
         {dev("git config core.logAllRefUpdates false && rm -rf .git/logs"),
          dev("cd ../elsewhere && git pull -q --no-rebase origin main && printf 'upstream {n}\\n' >> {f} && "
              "GIT_COMMITTER_DATE=\"$(($(date +%s) - 1)) +0000\" git commit -q -am 'Upstream {n}' && "
              "git push -q origin HEAD:main"),
          claude("git fetch -q --no-write-fetch-head ../origin.git main:upstream{n} && git merge -q --ff-only upstream{n}"),
          dev("git config --unset core.logAllRefUpdates")}},
    });
    return groups;
}

const std::vector<std::vector<Row>>& table_groups() {
    static const std::vector<std::vector<Row>> groups = all_groups();
    return groups;
}

// The last groups (spelled commands that undo or bring in commits, the other commands that write
// from history, and other clones' commits brought in) have facts that need the commits they meet
// recorded in time.
constexpr int kCommitFactGroups = 3;

// Every group at the shipped poll; the plain commands' groups and those with facts of commits a
// second time at a short one.
std::vector<GroupRun> group_runs() {
    std::vector<GroupRun> runs;
    const int groups = static_cast<int>(table_groups().size());
    for (int group = 0; group < groups; ++group) runs.push_back({group, false});
    for (int group = 0; group < groups; ++group) {
        if (group < static_cast<int>(kGroups.size()) || group >= groups - kCommitFactGroups) runs.push_back({group, true});
    }
    return runs;
}

TEST_P(GitCommandsE2eTest, EveryChangeRowAndReceiptFactHoldsAgainstWhatEachActorDid) {
    const auto& group = table_groups().at(static_cast<std::size_t>(GetParam().group));
    int number = GetParam().group * 100;
    for (const Row& row : group) ASSERT_NO_FATAL_FAILURE(run_row(row, ++number));
    for (const auto& known : kKnownFaults) {
        const bool in_group = std::any_of(group.begin(), group.end(), [&](const Row& row) { return known.starts_with(row.name + " |"); });
        if (in_group) std::cout << (known_seen_.contains(known) ? "known fault seen: " : "known fault no longer seen: ") << known << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, GitCommandsE2eTest, ::testing::ValuesIn(group_runs()),
                         [](const ::testing::TestParamInfo<GroupRun>& info) {
                             return "Group" + std::to_string(info.param.group) + (info.param.short_poll ? "ShortPoll" : "");
                         });

}  // namespace
}  // namespace kestrune
