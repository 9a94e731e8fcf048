/*
 * Moves bytes over a stream socket without blocking in the transfer itself: each send or receive
 * is tried at once, and only a full or empty buffer leads to a poll for the time left. The
 * deadline is absolute, so partial transfers and interrupted calls do not extend it.
 */
#include "shell/unix_socket.hpp"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::shell {

namespace {

constexpr std::size_t kReadStep = 1024;

// True when the descriptor is ready for `events` before the deadline.
bool wait_ready(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, millis_until(deadline));
        // Errors and hang-ups also count as ready; the caller's next send or recv then reports
        // them.
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<sockaddr_un> unix_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string text = path.string();
    // Room is kept for the closing zero byte: with Linux's 108-byte sun_path, a path of 107 bytes
    // fits and one of 108 is refused.
    if (text.empty() || text.size() >= sizeof(addr.sun_path)) return std::nullopt;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

int millis_until(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool send_all_until(int fd, std::string_view bytes, Deadline deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, deadline)) continue;
        return false;
    }
    return true;
}

std::optional<std::string> read_line_until(int fd, Deadline deadline, std::size_t max_bytes) {
    std::string line;
    while (line.size() < max_bytes) {
        const std::size_t used = line.size();
        line.resize(used + kReadStep);
        const ssize_t n = ::recv(fd, line.data() + used, kReadStep, MSG_DONTWAIT);
        line.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) {
            // Earlier chunks held no line feed, so the search starts at the new bytes. Whatever
            // arrived after the line feed is discarded.
            if (const auto nl = line.find('\n', used); nl != std::string::npos) {
                line.resize(nl);
                return line;
            }
            continue;
        }
        if (n == 0) return std::nullopt;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN, deadline)) continue;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kestrune::shell
