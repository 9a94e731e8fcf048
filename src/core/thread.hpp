// Detached, named threads with the stack size the program chooses for its own threads, and what
// happens when one of them panics.
//
// The program's threads get a 2 MiB stack unless the environment setting "KESTRUNE_MIN_STACK"
// gives another decimal byte count; a few, such as the context builder, ask for more. Names are cut
// to the 15 bytes a Linux thread name holds. Callable from any thread.
//
// A panic is an exception that escapes a thread body: a fault the thread cannot recover from. It
// ends only that thread; the process keeps running. The panic hook (crash reporting installs one)
// is told the thread's name and the message; without a hook one line goes to standard error.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::core {

inline constexpr std::string_view kMinStackVariable = "KESTRUNE_MIN_STACK";
inline constexpr std::size_t kDefaultThreadStackBytes = 2 * 1024 * 1024;

// The stack of the program's own threads: `kDefaultThreadStackBytes`, or the setting's value when
// present and valid, raised to at least 256 KiB and rounded up to whole pages.
std::size_t default_thread_stack_bytes();

// Starts `body` on a detached thread with this name and stack size. An exception escaping `body`
// is a panic of that thread. Fails with an I/O error carrying the operating system's text when the
// thread cannot be created.
Result<void> spawn_detached_thread(std::string_view name, std::size_t stack_bytes,
                                                       std::function<void()> body);

inline constexpr std::size_t kMaxPanicFrames = 64;

// What `panic` throws. It keeps the return addresses of the stack it was thrown from (innermost
// first), which are gone by the time a thread's catch sees it.
class Panic : public std::runtime_error {
public:
    explicit Panic(const std::string& message);
    std::span<void* const> frames() const { return {frames_.data(), frame_count_}; }

private:
    std::array<void*, kMaxPanicFrames> frames_{};
    std::size_t frame_count_ = 0;
};

// Ends the calling thread's work with a panic carrying `message`.
[[noreturn]] void panic(const std::string& message);

// Told of every panic, on the panicking thread, after the body has unwound: the thread's name,
// the message and the stack the panic was thrown from (empty for an exception other than
// `Panic`, whose throw site is not known). Must not throw.
using PanicHook = void (*)(std::string_view thread_name, std::string_view message, std::span<void* const> frames);
// Replaces the hook (nullptr restores the standard-error line); returns the previous one.
PanicHook set_panic_hook(PanicHook hook);
// Hands a panic to the hook (or standard error); for thread bodies started some other way.
void report_panic(std::string_view thread_name, std::string_view message, std::span<void* const> frames = {});
// `report_panic` for the exception being handled now, with its frames when it is a `Panic`.
// Call only inside a catch block.
void report_current_panic(std::string_view thread_name);

// The text of an exception in flight: what() of a standard exception, else a fixed text.
std::string exception_message(const std::exception_ptr& error);

}  // namespace kestrune::core
