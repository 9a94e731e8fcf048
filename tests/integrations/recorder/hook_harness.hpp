// Running hook commands the way an agent does, for the recorder tests and benchmarks: the command
// text goes to `sh -c` with the event's JSON on stdin and HOME pointing at a temporary home, and
// a fake local API on 127.0.0.1 plays the program's hook routes.
//
// Header-only and free of GoogleTest, so that bench/ can use it too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_server.hpp"

namespace kestrune::testing {

// True when a hook script holds none of the characters a shell could read inside the double quotes
// of its `node -e "…"` command.
inline bool obeys_hook_quoting(std::string_view script) {
    return script.find_first_of("\"\\$`%!\n\r") == std::string_view::npos;
}

struct ShellRun {
    int exit_code = -1;  // 128 + signal when a signal ended it
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

// Runs `/bin/sh -c command` with `input` on stdin and HOME set to `home`; waits for it to end.
// Spawned rather than forked: a fork of a large test process copies its page tables for every
// command (a table of thousands of commands spent most of its system time there), and the pipes
// close on exec so that no command spawned beside this one holds them open.
inline ShellRun run_shell(const std::string& command, std::string_view input, const std::filesystem::path& home) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return {};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        for (int fd : in_pipe) ::close(fd);
        return {};
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
        return {};
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("HOME=")) environment.emplace_back(*entry);
    }
    environment.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string shell = "sh", flag = "-c", text = command;
    char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        return {};
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The writer runs beside the readers: a script may stop reading early, or only read after
    // writing, and neither side may wait on the other.
    std::thread writer([fd = in_pipe[1], bytes = std::string(input)] {
        ::signal(SIGPIPE, SIG_IGN);
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    ShellRun run;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[8192];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    writer.join();
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The two per-user files a hook command reads: `~/.kestrune/manifest.json` with `app.port`, and
// `~/.kestrune/local-api.token`.
inline void write_program_files(const std::filesystem::path& home, const nlohmann::json& port,
                                std::string_view token = "local-token-1") {
    std::filesystem::create_directories(home / ".kestrune");
    std::ofstream(home / ".kestrune" / "manifest.json") << nlohmann::json{{"schema_version", 1}, {"app", {{"port", port}}}}.dump();
    std::ofstream(home / ".kestrune" / "local-api.token") << token << "\n";
}

struct HookRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::string body;
    nlohmann::json json;  // the body parsed, or discarded

    const std::string* header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                return &value;
            }
        }
        return nullptr;
    }
};

// The program's hook routes, played on 127.0.0.1: keeps every request and answers 200 with `{}`,
// or with the body a test sets for a path.
class FakeLocalApi {
public:
    FakeLocalApi() {
        auto server = net::HttpServer::start([this](net::HttpRequest head) -> net::HeadResult {
            return net::NeedBody{1 << 22, [this, head](net::BodyRead read) mutable {
                                     head.body = std::move(read.body);
                                     return receive(head);
                                 }};
        });
        if (server) server_ = std::move(*server);
    }
    ~FakeLocalApi() { server_.reset(); }
    FakeLocalApi(const FakeLocalApi&) = delete;
    FakeLocalApi& operator=(const FakeLocalApi&) = delete;

    std::uint16_t port() const { return server_ ? server_->port() : 0; }

    void answer(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mutex_);
        answers_[path] = {status, std::move(body)};
    }

    std::vector<HookRequest> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    net::HttpResponse receive(const net::HttpRequest& head) {
        HookRequest request{head.method, head.path, head.headers.entries(), head.body,
                            nlohmann::json::parse(head.body, nullptr, false)};
        net::HttpResponse response;
        response.body = "{}";
        std::lock_guard lock(mutex_);
        if (auto it = answers_.find(head.path); it != answers_.end()) {
            response.status = it->second.first;
            response.body = it->second.second;
        }
        received_.push_back(std::move(request));
        return response;
    }

    std::unique_ptr<net::HttpServer> server_;
    mutable std::mutex mutex_;
    std::vector<HookRequest> received_;
    std::map<std::string, std::pair<int, std::string>> answers_;
};

}  // namespace kestrune::testing
