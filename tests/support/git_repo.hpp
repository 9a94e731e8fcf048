// Test support: a temporary git repository driven through the git command line, the way a
// developer or an agent's shell would change it (commits, branches, merges, cherry-picks, linked
// worktrees).
//
// Every command runs with a fixed identity, no global or system configuration, and its own commit
// time: each commit is one second later than the previous one, so ids and time order are stable
// from run to run. A failing command throws std::runtime_error with its output, which a test
// reports as a failure with the reason. Free of GoogleTest so that benchmarks can use it too.
#pragma once

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::testing {

class GitRepo {
public:
    // Runs "git init -b main" in `dir` (created when missing).
    explicit GitRepo(std::filesystem::path dir, std::string_view initial_branch = "main") : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        git("init -q -b " + std::string(initial_branch));
    }
    // An existing work tree (a linked worktree made by another GitRepo, for example).
    static GitRepo existing(std::filesystem::path dir) { return GitRepo(std::move(dir), Existing{}); }

    const std::filesystem::path& dir() const { return dir_; }

    // Runs `git <args>` in the work tree (args are shell words, quoted by the caller where needed)
    // and returns its standard output without the final line feed.
    std::string git(const std::string& args, const std::string& extra_env = {}) {
        ++clock_;
        const std::string date = "@" + std::to_string(kBaseTime + clock_) + " +0000";
        const std::string fixed_env = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null "
                                      "GIT_AUTHOR_NAME='Dev One' GIT_AUTHOR_EMAIL=dev@example.com "
                                      "GIT_COMMITTER_NAME='Dev One' GIT_COMMITTER_EMAIL=dev@example.com "
                                      "GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date + "' " + extra_env;
        const std::string git_words = "git -c core.autocrlf=false -c advice.detachedHead=false " + args;
        // A line of plain words runs git itself: a shell and env before each of the thousands of
        // commands a table's checks run cost twice git's own start. Anything a shell would read
        // (a redirection, a substitution, a glob, a double quote) still goes through one.
        auto words = plain_words(git_words);
        auto assignments = plain_words(fixed_env);
        int status = 0;
        std::string output;
        if (words && assignments) {
            output = spawn_git(*words, *assignments, status);
        } else {
            const std::string command = "cd '" + dir_.string() + "' && " + fixed_env + " " + git_words + " 2>&1";
            std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
            if (!pipe) throw std::runtime_error("cannot run: " + command);
            std::array<char, 4096> buffer{};
            while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) output.append(buffer.data(), n);
            status = ::pclose(pipe.release());
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("git " + args + " failed: " + output);
        }
        while (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }

    // Writes a file of the work tree (folders created as needed).
    void write(const std::string& rel, std::string_view content) {
        const auto path = dir_ / rel;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    void remove(const std::string& rel) { std::filesystem::remove(dir_ / rel); }

    // Stages everything and commits; returns the new HEAD.
    std::string commit_all(const std::string& message) {
        git("add -A");
        git("commit -q --allow-empty -m '" + message + "'");
        return head();
    }
    std::string head() { return git("rev-parse HEAD"); }
    // The blob id of a file in a commit.
    std::string blob(const std::string& rev, const std::string& rel) { return git("rev-parse " + rev + ":" + rel); }

    // Appends `count` commits to the current branch in one `git fast-import` run (far faster than
    // one `git commit` each); commit i rewrites `rel` to "line i". The work tree is not updated.
    void append_commits(int count, const std::string& rel = "counter.txt") {
        const std::string branch = git("symbolic-ref HEAD");
        const bool has_head = !git("rev-parse --verify -q HEAD || true").empty();
        std::string stream;
        for (int i = 0; i < count; ++i) {
            const std::string message = "commit " + std::to_string(i) + "\n";
            const std::string content = "line " + std::to_string(i) + "\n";
            ++clock_;
            stream += "commit " + branch + "\nmark :" + std::to_string(i + 1) + "\n";
            stream += "committer Dev One <dev@example.com> " + std::to_string(kBaseTime + clock_) + " +0000\n";
            stream += "data " + std::to_string(message.size()) + "\n" + message;
            if (i > 0) stream += "from :" + std::to_string(i) + "\n";
            else if (has_head) stream += "from " + branch + "^0\n";
            stream += "M 100644 inline " + rel + "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
        }
        const auto file = dir_ / ".git" / "kestrune-import.stream";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << stream;
        git("fast-import --quiet --force < '" + file.string() + "'");
        std::filesystem::remove(file);
    }

    // A linked worktree on a new branch; the returned repository drives it.
    GitRepo add_worktree(const std::filesystem::path& folder, const std::string& branch) {
        git("worktree add -q -b " + branch + " '" + folder.string() + "'");
        GitRepo linked = existing(folder);
        linked.clock_ = clock_ + 1000;
        return linked;
    }

private:
    struct Existing {};
    GitRepo(std::filesystem::path dir, Existing) : dir_(std::move(dir)) {}

    // The words a shell would read from `line` when it holds only unquoted words of characters no
    // shell treats specially and single-quoted text; nothing when a shell could read more into it.
    static std::optional<std::vector<std::string>> plain_words(std::string_view line) {
        std::vector<std::string> words;
        std::optional<std::string> word;
        for (std::size_t at = 0; at < line.size(); ++at) {
            const char c = line[at];
            if (c == ' ') {
                if (word) words.push_back(std::move(*word));
                word.reset();
            } else if (c == '\'') {
                const auto end = line.find('\'', at + 1);
                if (end == std::string_view::npos) return std::nullopt;
                word = word.value_or("") + std::string(line.substr(at + 1, end - at - 1));
                at = end;
            } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-_./:=@^%,+").find(c) != std::string_view::npos ||
                       (c == '~' && word && !word->empty())) {
                word = word.value_or("") + c;
            } else {
                return std::nullopt;
            }
        }
        if (word) words.push_back(std::move(*word));
        return words;
    }

    // Runs git with `argv` in the work tree, the `NAME=value` words set in its environment, its
    // standard output and error in one pipe, as `cd <dir> && NAME=value… git … 2>&1` would.
    std::string spawn_git(std::vector<std::string>& argv, const std::vector<std::string>& assignments, int& status) {
        // As the shell sets them: each name once, the last assignment of it winning.
        std::vector<std::string> environment;
        const auto set_by = [&](std::string_view entry, std::size_t from) {
            const auto name = entry.substr(0, entry.find('=') + 1);
            for (std::size_t i = from; i < assignments.size(); ++i) {
                if (std::string_view(assignments[i]).starts_with(name)) return true;
            }
            return false;
        };
        for (char** entry = environ; *entry; ++entry) {
            if (!set_by(*entry, 0)) environment.emplace_back(*entry);
        }
        for (std::size_t i = 0; i < assignments.size(); ++i) {
            if (assignments[i].find('=') == std::string::npos) throw std::runtime_error("not an assignment: " + assignments[i]);
            if (!set_by(assignments[i], i + 1)) environment.push_back(assignments[i]);
        }
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (auto& word : argv) args.push_back(word.data());
        args.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe for git");
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        pid_t pid = -1;
        const int spawned = ::posix_spawnp(&pid, "git", &actions, nullptr, args.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot run git in " + dir_.string());
        }
        std::string output;
        std::array<char, 4096> buffer{};
        for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            output.append(buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return output;
    }

    // 2023-11-14T22:13:20Z: well after the epoch, fixed for reproducible ids.
    static constexpr long long kBaseTime = 1700000000;
    std::filesystem::path dir_;
    long long clock_ = 0;
};

}  // namespace kestrune::testing
