// The gate between the boot thread, `wait_for_boot` and the exit teardown.
//
// The boot thread publishes its outcome exactly once (`publish_ready` / `publish_failed`); any
// number of readers wait for it and every reader, however late, sees the same outcome. The exit
// path raises `quit_requested`, which the boot thread checks before each numbered step
// (`boot_step_allowed`), and waits for `boot_section`, which the boot thread holds for the whole
// MCP server step, before it stops that process. All members are safe to use from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/app_error.hpp"
#include "db/health.hpp"
#include "db/page_resize_progress.hpp"

namespace kestrune::startup {

using db::HealthFinding;

// What the start did with the hook calls it answered itself, for the boot report.
struct StartHookCounts {
    std::uint64_t carried = 0;  // kept by the start before and taken by this one
    std::uint64_t queued = 0;   // answered 202 and queued by this start
    std::uint64_t refused = 0;  // refused (503): over the queue's bounds, or the file could not take them
    std::uint64_t carried_refused = 0;  // refused by starts before whose count had not been stored
    std::uint64_t lost = 0;     // kept by the start before but unreadable: not recorded
    bool operator==(const StartHookCounts&) const = default;
};

struct BootPending {};
struct BootReady {
    std::vector<HealthFinding> findings;
    // Databases that keep their old pages because their disk had no room for the conversion.
    std::vector<db::PageResizeNoRoom> pages_kept;
    StartHookCounts start_hooks;
};
struct BootFailed {
    std::string text;
};
using BootOutcome = std::variant<BootPending, BootReady, BootFailed>;

// The boot pipeline's error: a gated step found `quit_requested` set, or a step failed.
class BootError {
public:
    static BootError quitting() { return BootError(std::monostate{}); }
    BootError(AppError error) : value_(std::move(error)) {}

    bool is_quitting() const { return std::holds_alternative<std::monostate>(value_); }
    const AppError* app_error() const { return std::get_if<AppError>(&value_); }
    // "quitting", or the `AppError`'s display text.
    std::string to_string() const;

private:
    explicit BootError(std::monostate q) : value_(q) {}
    std::variant<std::monostate, AppError> value_;
};

template <typename T>
using BootResult = std::expected<T, BootError>;

class BootGate {
public:
    BootGate() = default;
    BootGate(const BootGate&) = delete;
    BootGate& operator=(const BootGate&) = delete;

    void publish_ready(BootReady ready);
    void publish_failed(std::string text);
    // Blocks until the outcome is no longer pending and returns it: the boot thread publishes on
    // every way out, including its own failure to start.
    BootOutcome wait_outcome() const;

    // A failure the page must show before the program ends (a full disk: the log alone is not
    // where its reader looks): `wait_for_boot` notes each time it answers a failure, and the boot
    // thread waits for the first (at most `limit`) before it asks for the exit.
    void note_failure_read() const;
    bool wait_failure_read(std::chrono::milliseconds limit) const;

    std::atomic<bool> quit_requested{false};
    // Set by the boot thread before it publishes a failure the page must show.
    std::atomic<bool> failure_for_page{false};
    // Guards no data; held by the boot thread across the MCP server step.
    std::mutex boot_section;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    BootOutcome outcome_{BootPending{}};
    mutable bool failure_read_ = false;
};

std::shared_ptr<BootGate> new_boot_gate();

// Success, or `BootError::quitting()` after an INFO record naming the refused step.
BootResult<void> boot_step_allowed(const BootGate& gate, std::uint8_t step);

// True when the boot section could be taken (and was released again at once) before the timeout.
// The first try is always made, so a zero timeout succeeds on a free section.
bool wait_boot_section(BootGate& gate, std::chrono::milliseconds timeout);

// Why boot did not finish, as the desktop command answers it.
struct BootFailureText {
    std::string text;
    bool operator==(const BootFailureText&) const = default;
};

// The `wait_for_boot` command: waits for the outcome and answers the boot report as compact JSON
// (`{"alerts":[{"database":…,"error":…,"backup_path":…|null}]}`, with
// `"pages_kept":[{"database":…,"needed_bytes":…,"available_bytes":…}]` after the alerts when a
// database was left unconverted for want of room, then `"start_hook_calls":{"carried":…,"queued":…,
// "refused":…,"carried_refused":…,"lost":…}` when the start took, answered or refused any hook call itself), or the failure text.
std::expected<std::string, BootFailureText> wait_for_boot(const BootGate& gate);

// The boot report, as compact JSON.
std::string boot_report_json(const BootReady& ready);

}  // namespace kestrune::startup
