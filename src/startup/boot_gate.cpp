/*
 * Carries the boot outcome from the thread that publishes it to the readers that wait for it, and
 * a note back that a failure was read. Both directions share one mutex and one condition variable,
 * so each wait tests its own predicate and each change wakes all waiters. The quit flag and the
 * boot section work apart from that pair: one is an atomic, the other a mutex that is only polled
 * here.
 */
#include "startup/boot_gate.hpp"

#include <thread>

#include "logging/log.hpp"
#include "util/json/writer.hpp"

namespace kestrune::startup {

namespace {
constexpr const char* kTarget = "kestrune_lib::startup::boot_gate";
constexpr auto kSectionPoll = std::chrono::milliseconds(10);
}  // namespace

std::string BootError::to_string() const {
    if (const auto* error = app_error()) return error->to_string();
    return "quitting";
}

// Nothing here refuses a second publish: it would replace the outcome, and early and late readers
// could then disagree.
void BootGate::publish_ready(BootReady ready) {
    {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(ready);
    }
    changed_.notify_all();
}

void BootGate::publish_failed(std::string text) {
    {
        std::lock_guard lock(mutex_);
        outcome_ = BootFailed{std::move(text)};
    }
    changed_.notify_all();
}

BootOutcome BootGate::wait_outcome() const {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a reader that comes after the publish returns at
    // once.
    changed_.wait(lock, [&] { return !std::holds_alternative<BootPending>(outcome_); });
    return outcome_;
}

void BootGate::note_failure_read() const {
    {
        std::lock_guard lock(mutex_);
        failure_read_ = true;
    }
    changed_.notify_all();
}

bool BootGate::wait_failure_read(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // A timeout returns the flag's current value; a failure read before this call gives true
    // without waiting.
    return changed_.wait_for(lock, limit, [&] { return failure_read_; });
}

std::shared_ptr<BootGate> new_boot_gate() { return std::make_shared<BootGate>(); }

BootResult<void> boot_step_allowed(const BootGate& gate, std::uint8_t step) {
    // Tested only as a step begins: a quit raised later does not interrupt that step.
    if (gate.quit_requested.load(std::memory_order_seq_cst)) {
        logging::info(kTarget, "quit requested during boot; not starting this step", {{"step", static_cast<unsigned>(step)}});
        return std::unexpected(BootError::quitting());
    }
    return {};
}

// The calling thread must not hold the section itself. The deadline is checked only after a failed
// try, so the wait can overrun by about one poll: with 25 ms, tries fall near 0, 10, 20 and 30 ms.
bool wait_boot_section(BootGate& gate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A holder that unwound released the mutex on the way out, so such a section is simply free.
    while (!gate.boot_section.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kSectionPoll);
    }
    gate.boot_section.unlock();
    return true;
}

std::string boot_report_json(const BootReady& ready) {
    const auto& findings = ready.findings;
    util::json::Writer out;
    out.begin_object().key("alerts").begin_array();
    for (const auto& finding : findings) {
        out.begin_object();
        out.member("database", finding.database);
        out.member("error", finding.error);
        out.key("backup_path");
        if (finding.backup_path) out.value(*finding.backup_path);
        else out.null();
        out.end_object();
    }
    out.end_array();
    if (!ready.pages_kept.empty()) {
        out.key("pages_kept").begin_array();
        for (const auto& kept : ready.pages_kept) {
            out.begin_object();
            out.member("database", kept.database);
            out.member("needed_bytes", kept.needed_bytes);
            out.member("available_bytes", kept.available_bytes);
            out.end_object();
        }
        out.end_array();
    }
    // Left out only when all five counts are zero; with just `queued` at 3, the other four are
    // still written as 0.
    if (ready.start_hooks != StartHookCounts{}) {
        out.key("start_hook_calls").begin_object();
        out.member("carried", ready.start_hooks.carried);
        out.member("queued", ready.start_hooks.queued);
        out.member("refused", ready.start_hooks.refused);
        out.member("carried_refused", ready.start_hooks.carried_refused);
        out.member("lost", ready.start_hooks.lost);
        out.end_object();
    }
    out.end_object();
    return out.take();
}

std::expected<std::string, BootFailureText> wait_for_boot(const BootGate& gate) {
    const BootOutcome outcome = gate.wait_outcome();
    if (const auto* ready = std::get_if<BootReady>(&outcome)) return boot_report_json(*ready);
    gate.note_failure_read();
    // Pending is ruled out by the wait and ready has returned above, so this `get` cannot throw.
    return std::unexpected(BootFailureText{std::get<BootFailed>(outcome).text});
}

}  // namespace kestrune::startup
