/*
 * Holds the bound client and feeds it from three sources: log records, thread panics and
 * std::terminate. Tags and both failure handlers look the client up at each use and skip reporting
 * when there is none, whereas the log output keeps the client it was created with. The mutex
 * guards only the pointer and is released before the client is called, so a slow report does not
 * hold up binding or lookup.
 */
#include "services/crash_report/hub.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/thread.hpp"
#include "logging/report_fingerprint.hpp"
#include "services/crash_report/client.hpp"
#include "services/crash_report/cohort.hpp"
#include "services/crash_report/events.hpp"
#include "services/crash_report/native_crash.hpp"
#include "services/crash_report/stack_report.hpp"

namespace kestrune::services::crash_report {

namespace {

constexpr std::string_view kNoActiveException = "terminate called without an active exception";
// Linux limits a thread name to 15 characters and the closing NUL.
constexpr std::size_t kThreadNameBuffer = 16;

std::mutex g_bound_mutex;
std::shared_ptr<Client> g_bound;

void set_tag(const std::string& key, const std::string& value) {
    if (auto client = bound_client()) client->set_tag(key, value);
}

// The report is taken first: once the record is in the log, the report has been queued or dropped.
void on_thread_panic(std::string_view thread_name, std::string_view message, std::span<void* const> frames) {
    if (auto client = bound_client()) {
        auto event = panic_event(thread_name, message);
        attach_stack(event, frames_in_loaded_modules(frames));
        client->capture_event(std::move(event));
    }
    // Runs with or without a client, so the panic reaches the log in either case. The target
    // matters: on_record skips it, otherwise the same panic would be reported twice.
    logging::error(kPanicTarget, "thread panicked", {{"thread", thread_name}, {"message", message}});
}

std::string current_thread_name() {
    char name[kThreadNameBuffer] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

// Order counts here: the message goes to stderr before the client is touched, so it is visible
// even if reporting hangs or fails. The process then ends in abort on every path, since a
// terminate handler must not return.
[[noreturn]] void on_terminate() {
    // A fault inside this handler must not loop back into it.
    static std::atomic<bool> entered{false};
    // The first caller sees false and goes on; a second entry, from this thread or another, aborts
    // at once.
    if (entered.exchange(true)) std::abort();
    // Null when terminate was called without an exception in flight, for example on destroying a
    // joinable std::thread; the fixed text then stands in for the message.
    const auto error = std::current_exception();
    const std::string message = error ? core::exception_message(error) : std::string(kNoActiveException);
    const std::string line = "kestrune: terminating: " + message + "\n";
    (void)!::write(2, line.data(), line.size());
    if (auto client = bound_client()) {
        // Nothing has unwound yet: the stack is the one that called terminate.
        std::array<void*, core::kMaxPanicFrames> frames{};
        // backtrace returns how many entries it filled, and only that many are passed on; the rest
        // of the array is still null.
        const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
        auto event = terminate_event(current_thread_name(), message);
        attach_stack(event, frames_in_loaded_modules(std::span<void* const>(frames.data(), static_cast<std::size_t>(count))));
        client->capture_event(std::move(event));
        // The process is about to end, so the captured event gets a bounded time to leave, at most
        // the two seconds of kTerminateFlushWait.
        client->flush(kTerminateFlushWait);
        native_crash_already_reported();
    }
    std::abort();
}

// Sorts each record by its level into an event, a breadcrumb or nothing, and shares ownership of
// the client so that it outlives the last record.
class CrashReportLogOutput final : public logging::ExtraOutput {
public:
    explicit CrashReportLogOutput(std::shared_ptr<Client> client) : client_(std::move(client)) {}

    void on_record(const logging::Record& record) override {
        if (record.target == kPanicTarget) return;
        switch (logging::crash_event_filter(record.level)) {
            case logging::CrashEventKind::Event: {
                auto event = event_from_record(record);
                // A scope around the record groups its reports as one issue, whatever their words.
                if (const auto* fingerprint = logging::current_report_fingerprint()) event["fingerprint"] = *fingerprint;
                client_->capture_event(std::move(event));
                break;
            }
            case logging::CrashEventKind::Breadcrumb: client_->add_breadcrumb(breadcrumb_from_record(record)); break;
            case logging::CrashEventKind::Ignore: break;
        }
    }

private:
    std::shared_ptr<Client> client_;
};

}  // namespace

void bind_client(std::shared_ptr<Client> client) {
    std::lock_guard lock(g_bound_mutex);
    g_bound = std::move(client);
}

// Returns a shared copy, so a caller can go on using its client while another thread binds a
// different one.
std::shared_ptr<Client> bound_client() {
    std::lock_guard lock(g_bound_mutex);
    return g_bound;
}

void set_cohort_tag() { set_tag("cohort", build_cohort()); }

// Two separate calls, each looking up the client anew, so the pair is not set as one step.
void set_exit_phase_tags(bool session_end) {
    set_tag("phase", "exit");
    set_tag("exit_origin", session_end ? "session_end" : "requested");
}

void set_exit_trigger_tag() { set_tag("exit_trigger", "updater_installer"); }

// Both hooks are process-wide. They may be installed before a client is bound, because each looks
// it up only when it runs.
void install_panic_capture() {
    core::set_panic_hook(on_thread_panic);
    std::set_terminate(on_terminate);
}

std::shared_ptr<logging::ExtraOutput> crash_report_log_output(std::shared_ptr<Client> client) {
    return std::make_shared<CrashReportLogOutput>(std::move(client));
}

}  // namespace kestrune::services::crash_report
