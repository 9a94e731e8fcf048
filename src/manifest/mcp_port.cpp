/*
 * Settles which loopback port the MCP server should use, preferring the one already saved.
 * `pick_mcp_port` hands the saved file to `probe_saved_mcp_port`, which parses it and test-binds
 * the port, or else has the system pick a fresh one and saves that. When this errors, or the home
 * folder is unknown, `allocate_loopback_port` supplies an unsaved port or 0. Sockets are opened in
 * `hold_loopback_port` and owned by a `LoopbackPortHold`, so a port stays bound just as long as
 * its hold lives, and `pick_mcp_port` returns with none open.
 */
#include "manifest/mcp_port.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"

namespace kestrune::manifest {
namespace {

constexpr std::uint32_t kHighestPort = 65535;

// `err` is passed by value, so errno is read before the formatting here or the hold's close can
// overwrite it.
core::IoError socket_error(int err, std::string_view what, std::uint16_t port) {
    return core::IoError::from_errno(err, fmt::format("{} 127.0.0.1:{}", what, port));
}

}  // namespace

// Leading zeros pass, so "08080" gives 8080; "++8080" and "+ 8080" fail because one sign is
// removed and the rest must be digits.
std::optional<std::uint16_t> parse_saved_mcp_port(std::string_view text) {
    if (!util::text::is_valid_utf8(text)) return std::nullopt;
    text = util::text::trim_unicode(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps the value at 655359 or less, so long text cannot overflow
        // 32 bits; "70000" is refused at its fifth digit.
        if (value > kHighestPort) return std::nullopt;
    }
    if (value < kLowestSavedMcpPort) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::filesystem::path> mcp_port_path() {
    auto home = platform::profile_dir();
    if (!home) return std::nullopt;
    return *home / ".kestrune" / "mcp-http-port";
}

// The source is left with -1, so its destructor skips the close and the descriptor keeps a single
// owner.
LoopbackPortHold::LoopbackPortHold(LoopbackPortHold&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackPortHold::~LoopbackPortHold() {
    if (fd_ >= 0) ::close(fd_);
}

// The hold exists before its socket does, so the error returns after a successful `socket` call
// also close the descriptor.
std::expected<LoopbackPortHold, core::IoError> hold_loopback_port(std::uint16_t port) {
    LoopbackPortHold hold;
    hold.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (hold.fd_ < 0) return std::unexpected(socket_error(errno, "cannot open a socket for", port));
    // As a listener the MCP server binds the same way: a port left in TIME_WAIT counts as free, and
    // a hold that never listens does not keep the server off the port.
    int on = 1;
    ::setsockopt(hold.fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(hold.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(socket_error(errno, "cannot bind", port));
    }
    // With port 0 the system chose the number during the bind, so it has to be read back; a fixed
    // port comes back unchanged.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(hold.fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return std::unexpected(socket_error(errno, "cannot read the bound address of", port));
    }
    hold.port_ = ntohs(bound.sin_port);
    return hold;
}

std::expected<LoopbackPortHold, core::IoError> hold_loopback_port_other_than(std::uint16_t avoid) {
    auto first = hold_loopback_port(0);
    if (!first || avoid == 0 || first->port() != avoid) return first;
    // `first` is destroyed only after this second pick is made; releasing it earlier would let the
    // system give `avoid` again.
    return hold_loopback_port(0);
}

// The hold closes on return, so success means the port was free at that moment and reserves
// nothing.
std::expected<std::uint16_t, core::IoError> bind_loopback_once(std::uint16_t port) {
    auto hold = hold_loopback_port(port);
    if (!hold) return std::unexpected(std::move(hold.error()));
    return hold->port();
}

Result<void> save_mcp_port(const std::filesystem::path& path, std::uint16_t port) {
    if (auto parent = path.parent_path(); !parent.empty()) {
        if (auto made = platform::create_dirs(parent); !made) return made;
    }
    return platform::write_file_atomic(path, std::to_string(port), platform::kSecretFileMode);
}

std::expected<McpPortChoice, core::IoError> probe_saved_mcp_port(const std::filesystem::path& path, std::uint16_t avoid) {
    if (auto text = platform::read_file(path)) {
        // An unreadable file, text that names no port, a port equal to `avoid` and a failed bind
        // all lead to a fresh port. With 50123 both saved and avoided, no bind is tried.
        if (auto saved = parse_saved_mcp_port(*text); saved && *saved != avoid) {
            if (bind_loopback_once(*saved)) return McpPortChoice{*saved, false};
        }
    }
    // Stays bound until this function returns, so the system does not pick the same number for
    // another socket during the save.
    auto fresh = hold_loopback_port_other_than(avoid);
    if (!fresh) return std::unexpected(fresh.error());
    const std::uint16_t port = fresh->port();
    if (auto saved = save_mcp_port(path, port); !saved) {
        // An error without an I/O part is wrapped with code 0 and its text, because the return
        // type carries only an `IoError`.
        const auto* io = saved.error().io();
        return std::unexpected(io ? *io : core::IoError{0, saved.error().payload_text()});
    }
    return McpPortChoice{port, true};
}

std::uint16_t allocate_loopback_port(const std::optional<core::IoError>& earlier, std::uint16_t avoid) {
    auto fresh = hold_loopback_port_other_than(avoid);
    if (fresh) return fresh->port();
    logging::error(kMcpPortLogTarget,
                   "could not allocate a free loopback port; returning 0 (HTTP MCP unavailable, will fall back to stdio)",
                   {{"event", "mcp.port.unavailable"},
                    {"error", fresh.error().message},
                    {"prior_error", earlier ? earlier->message : std::string()}});
    return 0;
}

McpPortChoice pick_mcp_port(std::uint16_t avoid) {
    auto path = mcp_port_path();
    if (!path) return McpPortChoice{allocate_loopback_port(std::nullopt, avoid), true};
    auto probed = probe_saved_mcp_port(*path, avoid);
    if (probed) return *probed;
    // The probe's error goes along only for the log line. A port found here is not written to the
    // file.
    return McpPortChoice{allocate_loopback_port(probed.error(), avoid), true};
}

}  // namespace kestrune::manifest
