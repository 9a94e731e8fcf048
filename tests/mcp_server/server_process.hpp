// The staged kestrune-mcp-server binary as its supervisor runs it: an explicit environment, no
// arguments, standard input from a pipe the test writes, standard output to a pipe the test reads,
// standard error to a file (its JSON log lines).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::mcp_server::testing {

class ServerProcess {
public:
    ServerProcess(const kestrune::testing::TempFolder& folder, const std::map<std::string, std::string>& env)
        : stderr_path_(folder / "server.stderr") {
        std::vector<std::string> env_store;
        for (const auto& [name, value] : env) env_store.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : env_store) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string binary = KESTRUNE_MCP_SERVER_BINARY;
        char* argv[] = {binary.data(), nullptr};
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err, 2);
            ::close_range(3, ~0U, 0);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~ServerProcess() {
        close_stdin();
        if (stdout_ >= 0) ::close(stdout_);
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }
    void write_stdin(const std::string& text) { (void)!::write(stdin_, text.data(), text.size()); }
    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    // One line of standard output, without its line end; none at the end or after `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto end = buffered_.find('\n'); end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{stdout_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::string stderr_text() const { return kestrune::testing::read_bytes(stderr_path_); }
    // The exit code (128 + signal), or none while it still runs after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!exit_code_ && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));  // waitpid has no deadline: asked again at short gaps
            }
        }
        return exit_code_;
    }

private:
    std::filesystem::path stderr_path_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffered_;
    std::optional<int> exit_code_;
};

}  // namespace kestrune::mcp_server::testing
