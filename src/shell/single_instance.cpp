#include "shell/single_instance.hpp"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::shell {

namespace {

constexpr int kPollMs = 200;                // how often the listener looks at its stop token
constexpr int kHandOverTimeoutMs = 3000;    // how long a second launch waits for the acknowledgement
constexpr std::size_t kMaxMessageBytes = 64 * 1024;
constexpr std::string_view kAck = "ok\n";

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) { reset(); fd_ = std::exchange(o.fd_, -1); }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() { if (fd_ >= 0) ::close(fd_); fd_ = -1; }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(addr.sun_path)) return std::nullopt;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

bool wait_fd(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    int rc;
    do { rc = ::poll(&p, 1, timeout_ms); } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads up to the first line feed (or the size limit) within the time limit.
std::optional<std::string> read_line(int fd, int timeout_ms) {
    std::string line;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (line.find('\n') == std::string::npos && line.size() < kMaxMessageBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_fd(fd, POLLIN, static_cast<int>(left.count()))) return std::nullopt;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
    return line;
}

std::string launch_message(const std::vector<std::string>& args, const std::string& cwd) {
    util::json::Writer out;
    out.begin_object().key("args").begin_array();
    for (const auto& a : args) out.value(a);
    out.end_array().member("cwd", cwd).end_object();
    return out.take() + "\n";
}

// True when the running instance acknowledged the hand-over.
bool hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& args, const std::string& cwd) {
    auto addr = socket_address(socket_path);
    if (!addr) return false;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return false;
    if (!send_all(fd.get(), launch_message(args, cwd))) return false;
    auto reply = read_line(fd.get(), kHandOverTimeoutMs);
    return reply && *reply + "\n" == kAck;
}

}  // namespace

struct SingleInstance::Impl {
    Fd lock_fd;
    Fd listen_fd;
    std::filesystem::path socket_path;
    std::jthread listener;

    void serve(std::stop_token stop, Callback on_second) {
        while (!stop.stop_requested()) {
            if (!wait_fd(listen_fd.get(), POLLIN, kPollMs)) continue;
            Fd client(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            auto line = read_line(client.get(), kHandOverTimeoutMs);
            if (!line) continue;
            std::vector<std::string> args;
            std::string cwd;
            if (auto parsed = util::json::parse(*line); parsed && parsed->is_object()) {
                if (auto it = parsed->find("args"); it != parsed->end() && it->is_array()) {
                    for (const auto& a : *it) if (a.is_string()) args.push_back(a.get<std::string>());
                }
                if (auto it = parsed->find("cwd"); it != parsed->end() && it->is_string()) cwd = it->get<std::string>();
            }
            send_all(client.get(), kAck);
            if (on_second) on_second(std::move(args), std::move(cwd));
        }
    }
};

SingleInstance::SingleInstance(Role role) : role_(role), impl_(std::make_unique<Impl>()) {}

SingleInstance::~SingleInstance() {
    if (!impl_) return;
    if (impl_->listener.joinable()) {
        impl_->listener.request_stop();
        impl_->listener.join();
    }
    // Only the lock holder owns the socket name; removing it lets a later start bind it cleanly.
    if (impl_->listen_fd) {
        std::error_code ec;
        std::filesystem::remove(impl_->socket_path, ec);
    }
}

Result<std::filesystem::path> single_instance_dir() {
    if (auto runtime = platform::runtime_dir()) return *runtime;
    auto profile = platform::profile_dir();
    if (!profile) return fail(core::IoError::not_found("could not determine home directory"));
    auto dir = *profile / ".kestrune";
    if (auto made = platform::create_dirs(dir); !made) return std::unexpected(made.error());
    return dir;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::filesystem::path& dir, std::string_view identifier,
                                                              const std::vector<std::string>& args, const std::string& cwd,
                                                              Callback on_second) {
    const auto lock_path = dir / fmt::format("{}-sim.lock", identifier);
    const auto socket_path = dir / fmt::format("{}-sic.sock", identifier);

    Fd lock_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_fd) {
        return fail(core::IoError::from_errno(errno, fmt::format("cannot open the instance lock {}", lock_path.string())));
    }
    if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            return fail(core::IoError::from_errno(errno, fmt::format("cannot lock {}", lock_path.string())));
        }
        if (hand_over(socket_path, args, cwd)) {
            return std::unique_ptr<SingleInstance>(new SingleInstance(Role::HandedOver));
        }
        return std::unique_ptr<SingleInstance>(new SingleInstance(Role::Standalone));
    }

    std::unique_ptr<SingleInstance> instance(new SingleInstance(Role::Primary));
    instance->impl_->lock_fd = std::move(lock_fd);
    auto addr = socket_address(socket_path);
    if (!addr) return instance;  // a path too long for a socket: this instance simply takes no hand-overs
    // We hold the lock, so a socket file left here belongs to a process that is gone.
    ::unlink(socket_path.c_str());
    Fd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen_fd) return instance;
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    ::umask(old_mask);
    if (bound != 0 || ::listen(listen_fd.get(), 8) != 0) return instance;
    instance->impl_->listen_fd = std::move(listen_fd);
    instance->impl_->socket_path = socket_path;
    Impl* impl = instance->impl_.get();
    impl->listener = std::jthread([impl, cb = std::move(on_second)](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "kestrune-1inst");
        impl->serve(stop, cb);
    });
    return instance;
}

}  // namespace kestrune::shell
