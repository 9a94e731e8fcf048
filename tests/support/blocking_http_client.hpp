// A tiny blocking HTTP/1.1 client over plain sockets, for tests and benchmarks of the server.
// Reads answers framed by Content-Length or chunked encoding; no TLS, no redirects.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::testing {

// Sends raw request bytes to a loopback port and parses the answers out of one receive buffer.
// Each reader first grows buffer_ through fill_until or fill_to, which block in recv, then cuts
// its own bytes off the front, so bytes that arrived beyond one answer stay for the next call.
// Reads must therefore follow the order of the stream: after read_status_head the body is still
// unread, and has to be taken with read_chunk or read_exactly before read_response can parse
// another head.
struct ClientResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Names compare without regard to case and the first match wins, so a repeated header yields
    // its earliest value. The length check comes first because the loop indexes both strings by
    // the same i.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers) {
            if (k.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < k.size(); ++i) same = same && std::tolower(k[i]) == std::tolower(name[i]);
            if (same) return v;
        }
        return std::nullopt;
    }
};

class BlockingHttpClient {
public:
    // A failed connect does not throw; connected() has to be asked before the client is used.
    explicit BlockingHttpClient(std::uint16_t port, int timeout_seconds = 10) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{timeout_seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // Without TCP_NODELAY a small request sent in several pieces could be held back until
        // earlier bytes are acknowledged, which would distort timings.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~BlockingHttpClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    BlockingHttpClient(const BlockingHttpClient&) = delete;
    BlockingHttpClient& operator=(const BlockingHttpClient&) = delete;

    bool connected() const { return connected_; }

    // The client's own port of the connection.
    std::uint16_t local_port() const {
        sockaddr_in addr{};
        socklen_t size = sizeof addr;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return 0;
        return ntohs(addr.sin_port);
    }

    // How long each later read waits for data.
    void set_read_timeout(std::chrono::milliseconds timeout) {
        // Splits the milliseconds into whole seconds and microseconds: 1500 ms becomes 1 s and
        // 500000 us. A zero timeout means recv waits without limit.
        timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }

    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            // send may take only part of the bytes, so the loop drops what was taken and goes on.
            // MSG_NOSIGNAL turns a write to a closed connection into a false return instead of a
            // SIGPIPE that would end the process.
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads one answer; none when the connection ended or timed out first.
    std::optional<ClientResponse> read_response() {
        const auto head_end = fill_until("\r\n\r\n");
        if (!head_end) return std::nullopt;
        ClientResponse response;
        // The head is copied without its closing blank line, while the erase also drops the four
        // marker bytes, leaving the buffer at the first body byte.
        std::string head = buffer_.substr(0, *head_end);
        buffer_.erase(0, *head_end + 4);
        std::size_t line_end = head.find("\r\n");
        const std::string status_line = head.substr(0, line_end);
        // "HTTP/1.1 200" is 12 characters: the status digits start at index 9, after "HTTP/1.1 ".
        if (status_line.size() < 12) return std::nullopt;
        response.status = std::stoi(status_line.substr(9, 3));
        while (line_end != std::string::npos) {
            const std::size_t start = line_end + 2;
            // The last header line has no line break after it, so find gives npos here; that line
            // is still parsed, and then the loop ends.
            line_end = head.find("\r\n", start);
            std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            response.headers.emplace_back(line.substr(0, colon), value);
        }
        if (response.status / 100 == 1) return read_response();  // 100 Continue
        // Content-Length is looked at first, then chunked encoding. With neither header the body
        // stays empty and nothing more is read.
        if (auto length = response.header("content-length")) {
            const std::size_t n = std::stoul(*length);
            if (!fill_to(n)) return std::nullopt;
            response.body = buffer_.substr(0, n);
            buffer_.erase(0, n);
        } else if (response.header("transfer-encoding")) {
            for (;;) {
                auto chunk = read_chunk();
                if (!chunk) return std::nullopt;
                if (chunk->empty()) break;
                response.body += *chunk;
            }
        }
        return response;
    }

    // One chunk of a chunked body: its bytes, empty for the last chunk, none when the stream ended.
    std::optional<std::string> read_chunk() {
        const auto line_end = fill_until("\r\n");
        if (!line_end) return std::nullopt;
        // The chunk size is hexadecimal, so "1a" means 26 bytes; stoul stops at the first
        // character that is no hex digit, such as the ';' before an extension.
        const std::size_t size = std::stoul(buffer_.substr(0, *line_end), nullptr, 16);
        buffer_.erase(0, *line_end + 2);
        // The two extra bytes are the line break after the chunk's data. For the last chunk, "0"
        // and an empty line, they are that empty line, so the buffer then starts at the next
        // answer.
        if (!fill_to(size + 2)) return std::nullopt;
        std::string chunk = buffer_.substr(0, size);
        buffer_.erase(0, size + 2);
        return chunk;
    }

    // Reads only the head of an answer (for streamed answers).
    std::optional<int> read_status_head() {
        const auto head_end = fill_until("\r\n\r\n");
        if (!head_end) return std::nullopt;
        const int status = std::stoi(buffer_.substr(9, 3));
        buffer_.erase(0, *head_end + 4);
        return status;
    }

    // The next `n` bytes as sent, none when the connection ended or timed out first.
    std::optional<std::string> read_exactly(std::size_t n) {
        if (!fill_to(n)) return std::nullopt;
        std::string bytes = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return bytes;
    }

    // True when the server closed the connection (reads end without data).
    bool closed_by_peer() {
        char c;
        // recv gives 0 only for an orderly close; a timeout gives -1 and so false. Bytes still
        // buffered also mean false. A byte that arrives here is not kept, so ask only when no
        // further data is expected.
        return buffer_.empty() && ::recv(fd_, &c, 1, 0) == 0;
    }

    std::optional<ClientResponse> request(std::string_view raw) {
        if (!send_all(raw)) return std::nullopt;
        return read_response();
    }

private:
    bool read_more() {
        char chunk[16384];
        const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    // Returns the marker's offset and leaves the buffer as it is. The search covers the whole
    // buffer after each read, so a marker split between two reads is still found.
    std::optional<std::size_t> fill_until(std::string_view marker) {
        for (;;) {
            if (auto pos = buffer_.find(marker); pos != std::string::npos) return pos;
            if (!read_more()) return std::nullopt;
        }
    }
    // The buffer may end up longer than n, so callers cut off exactly the bytes they asked for.
    bool fill_to(std::size_t n) {
        while (buffer_.size() < n) {
            if (!read_more()) return false;
        }
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

}  // namespace kestrune::testing
