/*
 * Opens the loopback sockets and sends the same request on each, then lets every `next_answer`
 * call collect one answer and refill the connection it came from. Because a connection gets its
 * next request only after its answer has been cut out of `received`, it has one request
 * outstanding at a time and there is no pipelining. Failures are not thrown: they set `error_`,
 * and once that is non-empty `next_answer` returns false without touching the sockets. Callers
 * should therefore look at `error()` after construction as well.
 */
#include "keep_alive_load.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <string_view>

namespace kestrune::bench {

namespace {

constexpr int kAnswerTimeoutMs = 10'000;
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kContentLength = "content-length:";

// Returns a connected blocking socket that the caller must close, or -1 with nothing left open.
int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Turns off Nagle's algorithm, so a small request leaves at once instead of waiting for
    // earlier data to be acknowledged, which would distort the measured times.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Only `text` is lowered, so `prefix` must already be lower case, as `kContentLength` is.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// The Content-Length of a head (lines after the status line), or -1 when it has none.
long content_length(std::string_view head) {
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        std::string_view line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
        if (starts_with_ignoring_case(line, kContentLength)) {
            line.remove_prefix(kContentLength.size());
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            // `from_chars` leaves the value alone when it finds no number or one that overflows,
            // so a malformed header also ends as -1.
            long length = -1;
            std::from_chars(line.data(), line.data() + line.size(), length);
            return length;
        }
        at = end;
    }
    return -1;
}

}  // namespace

KeepAliveLoad::KeepAliveLoad(std::uint16_t port, std::string request, int expected_status, int connections)
    : request_(std::move(request)), expected_status_(expected_status) {
    // Every entry starts with fd -1, so after an early return below the destructor closes just the
    // sockets that were opened.
    connections_.resize(static_cast<std::size_t>(connections));
    for (auto& connection : connections_) {
        connection.fd = connect_loopback(port);
        if (connection.fd < 0) {
            error_ = "could not connect";
            return;
        }
        if (!send_request(connection)) return;
    }
}

KeepAliveLoad::~KeepAliveLoad() {
    for (auto& connection : connections_) {
        if (connection.fd >= 0) ::close(connection.fd);
    }
}

bool KeepAliveLoad::send_request(Connection& connection) {
    std::string_view bytes = request_;
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL a connection closed by the peer shows up as an error here rather than
        // as a SIGPIPE that would end the process. A send may accept part of the bytes, hence the
        // loop.
        const ssize_t n = ::send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = "send failed";
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int KeepAliveLoad::take_answer(Connection& connection) {
    const std::size_t head_end = connection.received.find(kHeadEnd);
    if (head_end == std::string::npos) return 0;
    const std::string_view head(connection.received.data(), head_end);
    const long length = content_length(head);
    if (length < 0) {
        error_ = "an answer without Content-Length";
        return -1;
    }
    // For "HTTP/1.1 200 OK", CRLF, "Content-Length: 5", the head is 34 bytes, so the whole answer
    // is 34 + 4 + 5 = 43.
    const std::size_t whole = head_end + kHeadEnd.size() + static_cast<std::size_t>(length);
    if (connection.received.size() < whole) return 0;
    // "HTTP/1.1 200 OK": the status is the three digits after the first space.
    const std::size_t space = head.find(' ');
    // Stays 0 when no number follows the space. It must be read before the erase, since `head`
    // points into `received`.
    int status = 0;
    if (space != std::string_view::npos) std::from_chars(head.data() + space + 1, head.data() + head.size(), status);
    connection.received.erase(0, whole);
    if (status != expected_status_) {
        error_ = "answered " + std::to_string(status) + ", expected " + std::to_string(expected_status_);
        return -1;
    }
    return 1;
}

bool KeepAliveLoad::next_answer() {
    if (!error_.empty()) return false;
    std::vector<pollfd> polled(connections_.size());
    for (;;) {
        for (std::size_t i = 0; i < connections_.size(); ++i) polled[i] = pollfd{connections_[i].fd, POLLIN, 0};
        // The timeout restarts with each poll, so it limits the silence between arrivals, not the
        // time for a whole answer.
        const int ready = ::poll(polled.data(), polled.size(), kAnswerTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            error_ = "no answer in time";
            return false;
        }
        // Start where the last call stopped, so that no connection is served first every time.
        for (std::size_t k = 0; k < connections_.size(); ++k) {
            const std::size_t i = (next_poll_start_ + k) % connections_.size();
            // Errors and hang-ups are reported in `revents` without being asked for, and the
            // `recv` below turns them into a failure.
            if (polled[i].revents == 0) continue;
            Connection& connection = connections_[i];
            char chunk[kReadChunk];
            const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                error_ = n == 0 ? "the server closed a connection" : "receive failed";
                return false;
            }
            connection.received.append(chunk, static_cast<std::size_t>(n));
            const int taken = take_answer(connection);
            if (taken < 0) return false;
            if (taken == 0) continue;
            // May equal the number of connections; the modulo above wraps it. Other ready sockets
            // keep their data, and the next call's poll reports them again.
            next_poll_start_ = i + 1;
            return send_request(connection);
        }
    }
}

}  // namespace kestrune::bench
