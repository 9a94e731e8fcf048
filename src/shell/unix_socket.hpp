// Local stream sockets for the single-instance hand-over: an owning descriptor, addresses, and
// reads and writes bounded by a deadline, so that a silent peer never holds a caller for long.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/un.h>

namespace kestrune::shell {

using Deadline = std::chrono::steady_clock::time_point;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd() { reset(); }
    void reset();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// None when the path does not fit a socket address.
std::optional<sockaddr_un> unix_address(const std::filesystem::path& path);

// Milliseconds left until the deadline, never below zero.
int millis_until(Deadline deadline);

// Writes every byte before the deadline; false on a failure or at the deadline.
bool send_all_until(int fd, std::string_view bytes, Deadline deadline);

// Reads up to the first line feed (returned without it) before the deadline; none when the peer
// ends, the deadline passes or `max_bytes` arrive first.
std::optional<std::string> read_line_until(int fd, Deadline deadline, std::size_t max_bytes);

}  // namespace kestrune::shell
