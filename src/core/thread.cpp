#include "core/thread.hpp"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include "core/env_settings.hpp"

namespace kestrune::core {

namespace {

constexpr std::size_t kThreadNameMax = 15;
// The smallest stack the setting may ask for. Boot needs about 20 KiB today; SQLite, libgit2 and
// the JSON reader are written to fit the 128 KiB stacks of other C libraries, so twice that leaves
// room for every code path a program thread reaches without letting a setting starve one.
constexpr std::size_t kMinThreadStackBytes = 256 * 1024;

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

constexpr std::string_view kForeignExceptionText = "panicked with a value that is not a standard exception";

std::atomic<PanicHook> g_panic_hook{nullptr};

void write_stderr(const std::string& line) {
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(2, line.data() + written, line.size() - written);
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

void* run_thread(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    // The system keeps 15 bytes; a panic report names the thread in full.
    ::pthread_setname_np(::pthread_self(), start->name.substr(0, kThreadNameMax).c_str());
    try {
        start->body();
    } catch (...) {
        // Letting it escape would end the whole process; a panic ends this thread only.
        report_current_panic(start->name);
    }
    return nullptr;
}

std::size_t round_up_to_pages(std::size_t bytes) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return bytes;
    const auto p = static_cast<std::size_t>(page);
    if (bytes > SIZE_MAX - p) return bytes;
    return (bytes + p - 1) / p * p;
}

}  // namespace

Panic::Panic(const std::string& message) : std::runtime_error(message) {
    // The constructor's own frame is left out: the stack starts at whoever panicked.
    std::array<void*, kMaxPanicFrames + 1> taken{};
    const int count = ::backtrace(taken.data(), static_cast<int>(taken.size()));
    for (int i = 1; i < count; ++i) frames_[frame_count_++] = taken[static_cast<std::size_t>(i)];
}

void panic(const std::string& message) { throw Panic(message); }

PanicHook set_panic_hook(PanicHook hook) { return g_panic_hook.exchange(hook); }

void report_current_panic(std::string_view thread_name) {
    try {
        throw;
    } catch (const Panic& panicked) {
        report_panic(thread_name, panicked.what(), panicked.frames());
    } catch (...) {
        report_panic(thread_name, exception_message(std::current_exception()));
    }
}

void report_panic(std::string_view thread_name, std::string_view message, std::span<void* const> frames) {
    if (PanicHook hook = g_panic_hook.load()) {
        hook(thread_name, message, frames);
        return;
    }
    write_stderr("thread '" + std::string(thread_name) + "' panicked: " + std::string(message) + "\n");
}

std::string exception_message(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return std::string(kForeignExceptionText);
}

std::size_t default_thread_stack_bytes() {
    const std::uint64_t wanted = env_setting<std::uint64_t>(kMinStackVariable, kDefaultThreadStackBytes,
                                                                 parse_unsigned_setting);
    std::size_t bytes = wanted > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(wanted);
    if (bytes < kMinThreadStackBytes) bytes = kMinThreadStackBytes;
    return round_up_to_pages(bytes);
}

Result<void> spawn_detached_thread(std::string_view name, std::size_t stack_bytes,
                                                       std::function<void()> body) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::string(name), std::move(body)});
    pthread_attr_t attr;
    if (const int rc = ::pthread_attr_init(&attr); rc != 0) return fail(IoError{rc, std::strerror(rc)});
    int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (rc == 0) rc = ::pthread_create(&thread, &attr, run_thread, start.get());
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return fail(IoError{rc, std::strerror(rc)});
    start.release();  // the thread owns it now
    return {};
}

}  // namespace kestrune::core
