// The supervised child: what it is started with, what it says and how its end arrives, and the
// files it refuses to run.
#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/eventually.hpp"
#include "support/temp_folder.hpp"
#include "support/test_paths.hpp"

namespace kestrune::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every event until the termination (or 10 s without one).
std::vector<ChildEvent> events_until_exit(core::Receiver<ChildEvent>& events) {
    // The 10 s limit starts anew for each event, so a child that keeps talking can take longer in
    // total. If the limit passes or the channel has no more to give, the list ends without a
    // ChildExit, which is why callers look at the last element.
    std::vector<ChildEvent> seen;
    for (;;) {
        auto next = events.receive_until(std::chrono::steady_clock::now() + 10s);
        if (!std::holds_alternative<ChildEvent>(next)) break;
        seen.push_back(std::get<ChildEvent>(next));
        if (std::holds_alternative<ChildExit>(seen.back())) break;
    }
    return seen;
}

// Keeps the order of arrival within one stream. The order between stdout and stderr is left out on
// purpose, since they are separate pipes and nothing fixes which is read first.
std::vector<std::string> lines_of(const std::vector<ChildEvent>& events, ChildStream stream) {
    std::vector<std::string> lines;
    for (const auto& event : events) {
        if (const auto* line = std::get_if<ChildLine>(&event); line && line->stream == stream) lines.push_back(line->bytes);
    }
    return lines;
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body, mode_t mode = 0700) {
    const fs::path path = dir / name;
    // The stream is a temporary that closes at the end of this statement. That matters because
    // Linux refuses to execute a file that is still open for writing. The chmod that follows sets
    // the exact bits whatever the umask is, so 0770 really is group-writable.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), mode);
    return path;
}

// Reads the file named after the child's pid in the record folder, one NAME=value per line. The
// split is at the first equals sign, so "A=b=c" gives A the value "b=c", and lines without one are
// skipped. A missing file gives an empty map, and the at() calls in the test then throw.
std::map<std::string, std::string> recorded_env(const fs::path& dir, pid_t pid) {
    std::map<std::string, std::string> env;
    std::ifstream in(dir / (std::to_string(pid) + ".env"));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

TEST(ChildProcess, OutputArrivesAsLinesBeforeTheExitCode) {
    testing::TempFolder dir("child");
    // A line split across two reads, a CR LF ending, an empty line, and a last line without an end.
    // The child writes the rest of "two" only once its standard input closes, which happens once
    // "one" arrived: the read that brought it took "tw" as well.
    const auto script = write_script(dir.path(), "talk.sh",
                                     "printf 'one\\ntw'; cat >/dev/null; printf 'o\\r\\n\\n'; echo err >&2; printf tail; exit 7\n");
    // The second member holds extra environment pairs, and empty means the child gets the
    // inherited environment alone.
    auto spawned = spawn_child({script, {}});
    ASSERT_TRUE(spawned) << spawned.error();
    const pid_t pid = spawned->child.pid();
    EXPECT_GT(pid, 0);
    auto first = spawned->events.receive_until(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(std::holds_alternative<ChildEvent>(first));
    const auto* one = std::get_if<ChildLine>(&std::get<ChildEvent>(first));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->bytes, "one");
    { auto dropped = std::move(spawned->child); }  // closes the child's standard input
    const auto events = events_until_exit(spawned->events);
    // The bytes "tw" and "o\r\n" join into "two" without its carriage return, the lone "\n" gives
    // the empty line, and "tail" is delivered when the pipe ends although no newline follows it.
    EXPECT_EQ(lines_of(events, ChildStream::Stdout), (std::vector<std::string>{"two", "", "tail"}));
    EXPECT_EQ(lines_of(events, ChildStream::Stderr), (std::vector<std::string>{"err"}));
    ASSERT_FALSE(events.empty());
    // The exit must be the last event, after the output of both streams, so a reader may stop
    // there without losing lines.
    const auto* exit = std::get_if<ChildExit>(&events.back());
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->code, 7);
    EXPECT_EQ(exit->signal, std::nullopt);
    // Reaped: no zombie is left behind.
    EXPECT_TRUE(process_gone(pid));
}

TEST(ChildProcess, EnvironmentIsInheritedWithTheGivenPairsOnTopAndNoArguments) {
    testing::TempFolder dir("child-env");
    ::setenv("KESTRUNE_CHILD_TEST_INHERITED", "kept", 1);
    ::setenv("KESTRUNE_CHILD_TEST_REPLACED", "old", 1);
    // Both variables are removed from this process right after the spawn, so the child must have
    // its copy by then. The replaced one is set in both places to show that the given pair wins
    // over the inherited value.
    auto spawned = spawn_child({testing::sidecar_stub_binary(),
                                {{"KESTRUNE_STUB_RECORD_DIR", dir.path().string()},
                                 {"KESTRUNE_CHILD_TEST_REPLACED", "new"},
                                 {"KESTRUNE_STUB_EXIT_AFTER_MS", "0"}}});
    ::unsetenv("KESTRUNE_CHILD_TEST_INHERITED");
    ::unsetenv("KESTRUNE_CHILD_TEST_REPLACED");
    ASSERT_TRUE(spawned) << spawned.error();
    events_until_exit(spawned->events);
    // The handle still gives the pid after the child has ended, and the record file is found by
    // it.
    const auto env = recorded_env(dir.path(), spawned->child.pid());
    EXPECT_EQ(env.at("KESTRUNE_CHILD_TEST_INHERITED"), "kept");
    EXPECT_EQ(env.at("KESTRUNE_CHILD_TEST_REPLACED"), "new");
}

TEST(ChildProcess, NoOtherDescriptorAndNoArgumentReachTheChild) {
    testing::TempFolder dir("child-fds");
    std::ofstream(dir.path() / "marker") << "x";
    // Opened without close-on-exec: the child must not get it all the same.
    const int leaked = ::open((dir.path() / "marker").c_str(), O_RDONLY);
    const auto script = write_script(dir.path(), "fds.sh", "ls -l /proc/$$/fd | grep -c marker; echo \"$#\"\n");
    auto spawned = spawn_child({script, {}});
    ::close(leaked);
    ASSERT_TRUE(spawned) << spawned.error();
    // The first "0" is grep's count of descriptors whose link target names the marker, the second
    // is the number of arguments the script saw.
    EXPECT_EQ(lines_of(events_until_exit(spawned->events), ChildStream::Stdout), (std::vector<std::string>{"0", "0"}));
}

TEST(ChildProcess, KillEndsWithTheSignalAndDroppingTheHandleOnlyClosesStdin) {
    testing::TempFolder dir("child-kill");
    // Ends by itself once its standard input closes.
    const auto script = write_script(dir.path(), "reader.sh", "cat >/dev/null; echo stdin-closed\n");
    auto spawned = spawn_child({script, {}});
    ASSERT_TRUE(spawned) << spawned.error();
    const pid_t pid = spawned->child.pid();
    { auto dropped = std::move(spawned->child); }
    auto events = events_until_exit(spawned->events);
    EXPECT_EQ(lines_of(events, ChildStream::Stdout), (std::vector<std::string>{"stdin-closed"}));
    EXPECT_EQ(std::get<ChildExit>(events.back()).code, 0);
    EXPECT_TRUE(process_gone(pid));

    // With exec the shell becomes the sleep itself, so the signal hits the process that holds the
    // pipes and no grandchild is left to run out its 30 s.
    auto sleeper = spawn_child({write_script(dir.path(), "sleep.sh", "exec sleep 30\n"), {}});
    ASSERT_TRUE(sleeper) << sleeper.error();
    ASSERT_TRUE(sleeper->child.kill());
    events = events_until_exit(sleeper->events);
    const auto& exit = std::get<ChildExit>(events.back());
    // Code and signal exclude each other: a signalled child has no exit code, and the child that
    // exited with 7 above has no signal.
    EXPECT_EQ(exit.code, std::nullopt);
    EXPECT_EQ(exit.signal, SIGKILL);
    // Reaped now: a second kill signals nothing and still succeeds.
    EXPECT_TRUE(sleeper->child.kill());
}

// A child that ended is reported even while a process it started keeps the pipes open.
TEST(ChildProcess, EndIsReportedWhileAGrandchildHoldsThePipes) {
    testing::TempFolder dir("child-grand");
    const auto script = write_script(dir.path(), "fork.sh", "sleep 5 & echo started; exit 3\n");
    auto spawned = spawn_child({script, {}});
    ASSERT_TRUE(spawned) << spawned.error();
    const auto started = std::chrono::steady_clock::now();
    const auto events = events_until_exit(spawned->events);
    // The grandchild sleeps for 5 s with the pipes open, so waiting for end of file on them would
    // exceed this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "the end waited for the grandchild";
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(std::holds_alternative<ChildExit>(events.back()));
    EXPECT_EQ(std::get<ChildExit>(events.back()).code, 3);
    // The line written just before the exit must still come through, so the pipes are drained of
    // what is there before the end is reported.
    EXPECT_EQ(lines_of(events, ChildStream::Stdout), (std::vector<std::string>{"started"}));
}

TEST(ChildProcess, FilesOthersCouldReplaceAreNeverRun) {
    testing::TempFolder dir("child-refuse");
    struct Case {
        const char* what;
        fs::path path;
        std::string reason;
    };
    const auto ok = write_script(dir.path(), "ok.sh", "exit 0\n", 0700);
    // In 0770 the group may write and in 0702 everyone else may, so the two files test the two
    // write bits separately.
    const auto group_writable = write_script(dir.path(), "gw.sh", "exit 0\n", 0770);
    const auto other_writable = write_script(dir.path(), "ow.sh", "exit 0\n", 0702);
    fs::create_directories(dir.path() / "folder");
    std::vector<Case> cases = {
        {"group-writable", group_writable, "writable by other users"},
        {"other-writable", other_writable, "writable by other users"},
        {"a folder", dir.path() / "folder", "not a regular file"},
    };
    if (::geteuid() == 0) {
        // Only root can give a file away to another user.
        const auto foreign = write_script(dir.path(), "foreign.sh", "exit 0\n", 0755);
        // Mode 0755 lets nobody but the owner write, so the ownership is the one thing left to
        // refuse this file for.
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({"owned by another user", foreign, "not owned by the current user"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto spawned = spawn_child({c.path, {}});
        ASSERT_FALSE(spawned);
        EXPECT_EQ(spawned.error().payload_text(), "refusing to run " + c.path.string() + ": " + c.reason);
    }
    // The same script with mode 0700 passes, which shows that the refusals come from the bits and
    // not from the folder or the content.
    EXPECT_TRUE(check_runnable_file(ok));
    // A missing file is reported as a failed start with the system's own message, not as a
    // refusal.
    auto missing = spawn_child({dir.path() / "missing", {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().payload_text(), "cannot start " + (dir.path() / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace kestrune::platform
