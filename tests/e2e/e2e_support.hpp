// Test support for driving the real `kestrune --headless`: a sandboxed user (HOME and XDG_* in a
// temporary folder), the child process, a tiny blocking HTTP client and bounded polling.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace kestrune::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls every 25 ms until `ready` holds or the timeout passes.
inline bool poll_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 20s) {
    // The steady clock keeps the deadline right when the system's wall time is changed during a
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(25ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts. With a timeout of zero this is the only check.
    return ready();
}

inline std::string read_file(const fs::path& path) {
    // A file that can't be opened reads as an empty string, with no error. `wait_port` leans on
    // this while the manifest doesn't exist yet.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline unsigned file_mode(const fs::path& path) {
    struct stat st {};
    // 0 stands for a failed stat, so a missing file and a file with no permission bits look the
    // same to the caller.
    if (::stat(path.c_str(), &st) != 0) return 0;
    // Keeps the nine permission bits and drops the file type and the set-id and sticky bits:
    // 0100600 becomes 0600.
    return st.st_mode & 0777;
}

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

inline std::string lower(std::string s) {
    // `tolower` is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast to unsigned char first.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One request over a fresh connection ("Connection: close"); none when the connection failed.
inline std::optional<HttpReply> http(std::uint16_t port, const std::string& method, const std::string& target,
                                     const std::map<std::string, std::string>& headers = {}, const std::string& body = "") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // The 15 s bound each wait for data, not the whole exchange: a server that keeps sending small
    // pieces can take longer.
    timeval tv{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // The length is sent even for an empty body. The server's close then marks the end of the
    // answer for the read loop below.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [k, v] : headers) request += k + ": " + v + "\r\n";
    request += "\r\n" + body;
    // `send` may take only part of the request, so the loop goes on from the first unsent byte.
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the test
    // process.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) { ::close(fd); return std::nullopt; }
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // The server's close, a receive timeout and a read error all end the loop alike, and
        // whatever arrived by then is parsed.
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    HttpReply reply;
    std::string head = raw.substr(0, head_end);
    // In "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from index 9
    // give 200.
    reply.status = std::atoi(head.substr(head.find(' ') + 1, 3).c_str());
    // `at` stands on the line break before the next header, which skips the status line. The head
    // was cut before its closing blank line, so the last header has no break after it and `next`
    // is npos there. A repeated header name keeps its last value.
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const auto next = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // For an empty or all-space value the search gives npos, and the erase then clears the
            // whole value.
            value.erase(0, value.find_first_not_of(' '));
            reply.headers[lower(line.substr(0, colon))] = value;
        }
        at = next;
    }
    std::string rest = raw.substr(head_end + 4);
    // Indexing the map adds an empty "transfer-encoding" entry when the server sent none, so
    // callers see that key in each parsed reply.
    if (lower(reply.headers["transfer-encoding"]) == "chunked") {
        std::string decoded;
        std::size_t pos = 0;
        while (pos < rest.size()) {
            const auto eol = rest.find("\r\n", pos);
            if (eol == std::string::npos) break;
            // The size is hexadecimal, and `stoul` stops at a ';', so chunk extensions are
            // ignored. For "5\r\nhello\r\n0\r\n\r\n" the first break is at 1, the data starts at 3
            // and the next size line at 1 + 2 + 5 + 2 = 10, where the 0 ends the loop.
            const std::size_t size = std::stoul(rest.substr(pos, eol - pos), nullptr, 16);
            if (size == 0) break;
            decoded += rest.substr(eol + 2, size);
            pos = eol + 2 + size + 2;
        }
        rest = decoded;
    }
    reply.body = rest;
    return reply;
}

// A temporary user: HOME and the XDG folders under one root, removed afterwards.
class Sandbox {
public:
    Sandbox() {
        // `mkdtemp` writes the chosen name over the X's in place, so it needs a string it may
        // change.
        std::string pattern = (fs::temp_directory_path() / "kestrune-e2e-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(home());
        fs::create_directories(root_ / "runtime");
        // The XDG rules want the runtime folder open to its owner alone, whatever the umask left
        // on it.
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        env_["HOME"] = home().string();
        env_["XDG_DATA_HOME"] = (home() / ".local" / "share").string();
        env_["XDG_STATE_HOME"] = (home() / ".local" / "state").string();
        env_["XDG_CONFIG_HOME"] = (home() / ".config").string();
        env_["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
        env_["PATH"] = "/usr/bin:/bin";
        env_["KESTRUNE_LOG"] = "info";
    }
    ~Sandbox() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    fs::path home() const { return root_ / "home"; }
    fs::path user_dir() const { return home() / ".kestrune"; }
    fs::path manifest() const { return user_dir() / "manifest.json"; }
    fs::path log_dir() const { return home() / ".local" / "state" / "kestrune" / "logs"; }
    // `Kestrune` copies this map when it is constructed, so changes must come before that. The
    // child gets these variables alone and inherits none from the test's own environment.
    std::map<std::string, std::string>& env() { return env_; }

    // Every record of every daily log file, in file order.
    std::vector<nlohmann::json> log_records() const {
        std::vector<nlohmann::json> records;
        std::error_code ec;
        // With the error code a missing log folder gives an empty range, hence no records.
        for (const auto& entry : fs::directory_iterator(log_dir(), ec)) {
            if (entry.path().filename().string().rfind("kestrune.log", 0) != 0) continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                // A line that isn't whole JSON, such as one still being written, is skipped
                // without an exception.
                auto parsed = nlohmann::json::parse(line, nullptr, false);
                if (!parsed.is_discarded()) records.push_back(std::move(parsed));
            }
        }
        return records;
    }
    std::vector<nlohmann::json> log_records_with_message(const std::string& message) const {
        std::vector<nlohmann::json> found;
        for (auto& r : log_records()) {
            if (r.contains("fields") && r["fields"].value("message", "") == message) found.push_back(r);
        }
        return found;
    }

private:
    fs::path root_;
    std::map<std::string, std::string> env_;
};

// The real program as a child process; killed in the destructor when still running.
class Kestrune {
public:
    // The sandbox is held by reference and must outlive this object. `tag` names the stderr file,
    // which is truncated at start, so runs sharing a sandbox need different tags to keep both
    // texts. Passing `args` replaces the default, "--headless" included.
    Kestrune(Sandbox& sandbox, std::string tag, std::vector<std::string> args = {"--headless"}) : sandbox_(sandbox) {
        stderr_path_ = sandbox.root() / (tag + ".stderr");
        std::vector<std::string> argv_store{KESTRUNE_BINARY};
        argv_store.insert(argv_store.end(), args.begin(), args.end());
        std::vector<std::string> env_store;
        for (const auto& [k, v] : sandbox.env()) env_store.push_back(k + "=" + v);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(err, 2);
            ::chdir(sandbox.root().c_str());
            // `execve` wants arrays of pointers ended by a null; the strings they point to were
            // built before the fork. It returns only on failure, and `_exit` then ends the child
            // with 127 without running the exit handlers copied from the test process.
            std::vector<char*> argv, envp;
            for (auto& a : argv_store) argv.push_back(a.data());
            argv.push_back(nullptr);
            for (auto& e : env_store) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Kestrune() {
        // Once `wait_exit` has reaped the child, its pid may belong to another process, so no
        // signal is sent then.
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);
            // Waiting after the kill reaps the child, so no zombie stays behind and the process is
            // gone before the sandbox is removed.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // A copy would hold the same pid, and both destructors would try to kill and reap it.
    Kestrune(const Kestrune&) = delete;
    Kestrune& operator=(const Kestrune&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) { ::kill(pid_, sig); }
    std::string stderr_text() const { return read_file(stderr_path_); }

    // The exit code (128 + signal for a signal death), or none when still running at the timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s) {
        // A child can be reaped only once, so later calls answer from the stored code.
        if (exit_code_) return exit_code_;
        poll_until([&] {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                // A child ended by SIGKILL (9) gives 128 + 9 = 137.
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            return false;
        }, timeout);
        return exit_code_;
    }

    // Waits for this process's manifest and returns its API port.
    std::optional<std::uint16_t> wait_port(std::chrono::milliseconds timeout = 30s) {
        std::optional<std::uint16_t> port;
        poll_until([&] {
            // A missing or half-written manifest fails to parse, which counts as not ready and is
            // tried again.
            auto parsed = nlohmann::json::parse(read_file(sandbox_.manifest()), nullptr, false);
            if (parsed.is_discarded() || !parsed.contains("app")) return false;
            // A manifest left by an earlier process in the same sandbox names another pid and is
            // passed over.
            if (parsed["app"].value("pid", 0) != pid_) return false;
            port = parsed["app"].value("port", 0);
            return *port != 0;
        }, timeout);
        return port;
    }

private:
    Sandbox& sandbox_;
    fs::path stderr_path_;
    pid_t pid_ = -1;
    // Empty until `wait_exit` has reaped the child; the destructor reads that as still to be
    // killed.
    std::optional<int> exit_code_;
};

}  // namespace kestrune::e2e
