// End-to-end test support: the real `kestrune` (`kestrune_binary()`) in a temporary user.
//
// `ProgramHome` is that user: HOME and the XDG folders under one temporary folder, removed
// afterwards, shared by every start a test makes in it. `RunningProgram` starts the binary there
// (by default `--headless`, with extra environment variables when asked), keeps its standard output
// and error in files (or its standard output on a terminal), waits until it serves (its manifest
// names its pid and port), reads the token files and sends requests. Its destructor ends a program
// that still runs: SIGTERM, then SIGKILL when it has not ended within the grace period.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/blocking_http_client.hpp"
#include "support/file_bytes.hpp"
#include "support/held_port.hpp"
#include "support/program_main_db_template.hpp"
#include "support/temp_folder.hpp"
#include "support/test_paths.hpp"

namespace kestrune::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls every 25 ms until `ready` holds or the timeout passes; the last look decides.
inline bool poll_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(25ms);
    }
    return ready();
}

// The whole file, or "" when it cannot be read.
inline std::string read_text(const fs::path& path) { return read_bytes(path); }

// What a new home's data folder holds at its first start.
enum class HomeDatabase {
    // Nothing: the start creates and migrates the main database, as a user's first start does.
    Fresh,
    // The main database as the program left it after a first start of its own (see
    // support/program_main_db_template.hpp): for a test of neither the first start, the migrations
    // nor a conversion. A database the test lays there itself is left as it is.
    Migrated,
};

// Where a home's folder is made.
enum class HomeFolder {
    // The system's temporary folder, on the machine's disk as a user's home is.
    OnDisk,
    // The memory file system when the machine has one with room to spare, else the disk: for a
    // table that makes and removes thousands of files and checks what lands in them, not how a
    // disk keeps them. On the disk the file system's own work for them (its search for a free
    // inode among those just freed, its journal) was about a fifth of the roads-out table's CPU
    // time and most of its wall time.
    InMemory,
};

// The memory file system's folder when it has more than a GiB free.
inline std::optional<fs::path> memory_temp_folder() {
    static constexpr std::uintmax_t kRoomToSpare = 1ull << 30;
    const fs::path shm = "/dev/shm";
    std::error_code ec;
    const auto space = fs::space(shm, ec);
    if (ec || !fs::is_directory(shm, ec) || space.available <= kRoomToSpare) return std::nullopt;
    return shm;
}

class ProgramHome {
public:
    explicit ProgramHome(HomeDatabase database = HomeDatabase::Fresh, HomeFolder folder = HomeFolder::OnDisk)
        : database_(database) {
        const auto memory = folder == HomeFolder::InMemory ? memory_temp_folder() : std::nullopt;
        std::string pattern = (memory.value_or(fs::temp_directory_path()) / "kestrune-e2e-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(home());
        fs::create_directories(runtime_dir());
        fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
        env_["HOME"] = home().string();
        env_["XDG_DATA_HOME"] = (home() / ".local" / "share").string();
        env_["XDG_STATE_HOME"] = (home() / ".local" / "state").string();
        env_["XDG_CONFIG_HOME"] = (home() / ".config").string();
        env_["XDG_RUNTIME_DIR"] = runtime_dir().string();
        env_["PATH"] = "/usr/bin:/bin";
        env_["KESTRUNE_LOG"] = "info";
        // A quiet, healthy stand-in for the MCP server, so that no test depends on the real one
        // being built; a test of the real server removes the variable.
        env_["KESTRUNE_SIDECAR_BINARY"] = sidecar_stub_binary().string();
    }
    ~ProgramHome() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    ProgramHome(const ProgramHome&) = delete;
    ProgramHome& operator=(const ProgramHome&) = delete;

    const fs::path& root() const { return root_; }
    fs::path home() const { return root_ / "home"; }
    fs::path runtime_dir() const { return root_ / "runtime"; }
    fs::path user_dir() const { return home() / ".kestrune"; }
    fs::path manifest() const { return user_dir() / "manifest.json"; }
    fs::path log_dir() const { return home() / ".local" / "state" / "kestrune" / "logs"; }
    // The program's data folder under XDG_DATA_HOME: its databases and the exports live here.
    fs::path data_dir() const { return home() / ".local" / "share" / "dev.kestrune.desktop" / ".kestrune"; }
    // The environment every start gets; a test may change it before a start.
    std::map<std::string, std::string>& env() { return env_; }

    // Every record of every daily log file, in file order.
    std::vector<nlohmann::json> log_records() const {
        std::vector<nlohmann::json> records;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(log_dir(), ec)) {
            if (!entry.path().filename().string().starts_with("kestrune.log")) continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                auto parsed = nlohmann::json::parse(line, nullptr, false);
                if (!parsed.is_discarded()) records.push_back(std::move(parsed));
            }
        }
        return records;
    }
    std::vector<nlohmann::json> log_records_with_message(const std::string& message) const {
        std::vector<nlohmann::json> found;
        for (auto& record : log_records()) {
            if (record.contains("fields") && record["fields"].value("message", "") == message) found.push_back(record);
        }
        return found;
    }

    // A fresh name for one start's output files.
    std::string next_tag() { return "program-" + std::to_string(++starts_); }
    int starts() const { return starts_; }
    HomeDatabase database() const { return database_; }

    // Saves, as the program's MCP port, a port this home holds until it is removed. The MCP server's
    // port lies free whenever the server is down (between the program's pick and the server's bind,
    // in a restart's backoff), and on a busy machine another program's listener can take it then:
    // the server exits "port in use" and the program moves it to a new port. For a test that counts
    // the server's starts or ends, or reads the port: the held socket reuses the address and never
    // listens, so the program and the server still bind it, while no other bind or connection can.
    void hold_mcp_port() {
        mcp_port_ = std::make_unique<HeldPort>(0, HeldPort::Listen::No);
        if (!mcp_port_->held()) throw std::runtime_error("no loopback port to hold for the MCP server");
        fs::create_directories(user_dir());
        fs::permissions(user_dir(), fs::perms::owner_all, fs::perm_options::replace);
        const std::string text = std::to_string(mcp_port_->port());
        const int fd = ::open((user_dir() / "mcp-http-port").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        if (!written) throw std::runtime_error("cannot save the held MCP port");
    }

private:
    HomeDatabase database_;
    fs::path root_;
    std::map<std::string, std::string> env_;
    int starts_ = 0;
    std::unique_ptr<HeldPort> mcp_port_;
};

struct ProgramOptions {
    std::vector<std::string> args{"--headless"};
    // Set on top of the home's environment.
    std::map<std::string, std::string> env;
    // Standard output on a pseudo-terminal instead of a file.
    bool stdout_on_terminal = false;
    // Standard output and error on one pipe that nothing reads until the test calls `read_console`.
    bool console_on_unread_pipe = false;
    // The program to start instead of the built one (a copy installed elsewhere).
    std::optional<fs::path> binary;

    static ProgramOptions with_args(std::vector<std::string> args) {
        ProgramOptions options;
        options.args = std::move(args);
        return options;
    }
    static ProgramOptions with_env(std::map<std::string, std::string> env) {
        ProgramOptions options;
        options.env = std::move(env);
        return options;
    }
    static ProgramOptions on_terminal() {
        ProgramOptions options;
        options.stdout_on_terminal = true;
        return options;
    }
};

class RunningProgram {
public:
    static constexpr auto kStopGrace = 10s;

    explicit RunningProgram(ProgramHome& home, ProgramOptions options = {}) : home_(home) {
        // The template is the built program's: a copy installed elsewhere may be another build.
        if (!options.binary) lay_migrated_main_db(home);
        const std::string tag = home.next_tag();
        stdout_path_ = home.root() / (tag + ".stdout");
        stderr_path_ = home.root() / (tag + ".stderr");
        // Everything the child needs is prepared before fork: after it only system calls run.
        std::vector<std::string> argv_store{options.binary.value_or(kestrune_binary()).string()};
        argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
        auto env = home.env();
        for (const auto& [name, value] : options.env) env[name] = value;
        std::vector<std::string> env_store;
        for (const auto& [name, value] : env) env_store.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (auto& a : argv_store) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string terminal_name;
        if (options.stdout_on_terminal) {
            terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (terminal_ >= 0 && ::grantpt(terminal_) == 0 && ::unlockpt(terminal_) == 0) {
                if (const char* name = ::ptsname(terminal_)) terminal_name = name;
            }
        }
        const std::string workdir = home.root().string();
        int console_pipe[2] = {-1, -1};
        if (options.console_on_unread_pipe && ::pipe2(console_pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe for the program's console");
        }

        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = console_pipe[1] >= 0 ? console_pipe[1]
                                                 : ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int out = console_pipe[1] >= 0   ? console_pipe[1]
                            : terminal_name.empty() ? ::open(stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                                    : ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // Sockets and files the test holds must not stay open in the program.
            ::close_range(3, ~0U, 0);
            if (::chdir(workdir.c_str()) != 0) ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (console_pipe[1] >= 0) ::close(console_pipe[1]);
        console_ = console_pipe[0];
    }
    ~RunningProgram() {
        stop();
        if (terminal_ >= 0) ::close(terminal_);
        if (console_ >= 0) ::close(console_);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const { ::kill(pid_, sig); }
    std::string stderr_text() const { return read_text(stderr_path_); }
    // What the program wrote on standard output so far (with a terminal's line ends there).
    std::string stdout_text() {
        if (terminal_ < 0) return read_text(stdout_path_);
        char buffer[4096];
        for (;;) {
            pollfd ready{terminal_, POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0) break;
            const ssize_t n = ::read(terminal_, buffer, sizeof buffer);
            if (n <= 0) break;
            terminal_output_.append(buffer, static_cast<std::size_t>(n));
        }
        return terminal_output_;
    }

    // With `console_on_unread_pipe`: what the pipe holds now (read without waiting), or "".
    std::string read_console() {
        std::string text;
        char buffer[65536];
        for (;;) {
            pollfd ready{console_, POLLIN, 0};
            if (console_ < 0 || ::poll(&ready, 1, 0) <= 0) break;
            const ssize_t n = ::read(console_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    // The exit code (128 + signal for a signal death), or none while it still runs at the timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s) {
        if (exit_code_ || pid_ <= 0) return exit_code_;
        poll_until([&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }, timeout);
        return exit_code_;
    }

    // Ends the program when it still runs (SIGTERM, SIGKILL after the grace period); its exit code.
    std::optional<int> stop() {
        if (pid_ <= 0 || exit_code_) return exit_code_;
        signal(SIGTERM);
        if (auto code = wait_exit(kStopGrace)) return code;
        signal(SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exit_code_ = 128 + SIGKILL;
        return exit_code_;
    }

    // Waits until the manifest names this process and a port, then reads the token files.
    bool wait_serving(std::chrono::milliseconds timeout = 30s) {
        const bool serving = poll_until([&] {
            if (exit_code_ || wait_exit(0ms)) return true;
            auto parsed = nlohmann::json::parse(read_text(home_.manifest()), nullptr, false);
            if (parsed.is_discarded() || !parsed.contains("app")) return false;
            if (parsed["app"].value("pid", 0) != pid_) return false;
            port_ = parsed["app"].value("port", std::uint16_t{0});
            return port_ != 0;
        }, timeout);
        if (!serving || exit_code_) return false;
        api_token_ = read_text(home_.user_dir() / "local-api.token");
        ipc_secret_ = read_text(home_.user_dir() / "ipc.token");
        return !api_token_.empty() && !ipc_secret_.empty();
    }
    // `wait_serving`, then the page's `wait_for_boot` answered 200: boot has finished.
    bool wait_booted(std::chrono::milliseconds timeout = 30s) {
        if (!wait_serving(timeout)) return false;
        auto booted = ipc("wait_for_boot");
        return booted && booted->status == 200;
    }
    // The port of the manifest as it names this process now, or none.
    std::optional<std::uint16_t> manifest_port() const {
        auto parsed = nlohmann::json::parse(read_text(home_.manifest()), nullptr, false);
        if (parsed.is_discarded() || !parsed.contains("app") || parsed["app"].value("pid", 0) != pid_) return std::nullopt;
        return parsed["app"].value("port", std::uint16_t{0});
    }

    // Known once `wait_serving` succeeded.
    std::uint16_t port() const { return port_; }
    const std::string& api_token() const { return api_token_; }
    const std::string& ipc_secret() const { return ipc_secret_; }

    // A new connection to the local API.
    std::unique_ptr<BlockingHttpClient> connect(int timeout_seconds = 15) const {
        return std::make_unique<BlockingHttpClient>(port_, timeout_seconds);
    }
    // One request on a fresh connection; none when the connection failed or the answer is incomplete
    // (nothing arrived for `timeout_seconds`).
    std::optional<ClientResponse> request(const std::string& method, const std::string& target,
                                          const std::map<std::string, std::string>& headers = {},
                                          const std::string& body = "", int timeout_seconds = 15) const {
        auto client = connect(timeout_seconds);
        if (!client->connected()) return std::nullopt;
        std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
        raw += "\r\n" + body;
        return client->request(raw);
    }
    std::optional<ClientResponse> get(const std::string& target) const { return request("GET", target); }
    // A desktop command or shell action as the page sends it: POST /ipc/<name> with the secret.
    std::optional<ClientResponse> ipc(const std::string& name, const std::string& body = "{}") const {
        return request("POST", "/ipc/" + name, ipc_headers(), body);
    }
    std::map<std::string, std::string> ipc_headers() const { return {{"X-Kestrune-Ipc", ipc_secret_}}; }
    // The page's event stream asked for on a new connection; the caller reads the answer's head.
    std::unique_ptr<BlockingHttpClient> request_events(int timeout_seconds = 15) const {
        auto client = connect(timeout_seconds);
        client->send_all("GET /ipc/events?ipc=" + ipc_secret_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return client;
    }

private:
    ProgramHome& home_;
    fs::path stdout_path_;
    fs::path stderr_path_;
    pid_t pid_ = -1;
    int terminal_ = -1;
    int console_ = -1;
    std::string terminal_output_;
    std::optional<int> exit_code_;
    std::uint16_t port_ = 0;
    std::string api_token_;
    std::string ipc_secret_;
};

}  // namespace kestrune::testing
