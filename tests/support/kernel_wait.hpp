// Test support: the kernel's word that another thread of this process has reached a wait.
//
// A test that must act only once a thread blocks (a writer queued on a lock, a sender waiting for
// room, a receiver asleep in its deadline) reads the thread's current system call from
// /proc/self/task/<tid>/syscall instead of sleeping and hoping it got there: a mutex, a
// condition variable and a future all wait in the futex call, and the kernel names the futex word.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventually.hpp"

namespace kestrune::testing {

// The calling thread's kernel id, to hand to the thread that waits for it.
inline pid_t kernel_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The kernel ids of this process's threads named `name` (a worker's name, as the kernel keeps its
// first 15 bytes).
inline std::vector<pid_t> threads_named(std::string_view name) {
    const std::string kept(name.substr(0, 15));
    std::vector<pid_t> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == kept) found.push_back(static_cast<pid_t>(std::stol(task.path().filename())));
    }
    return found;
}

// Which waits count: any, or only those with a deadline (a condition variable's `wait_until`).
enum class FutexWait { Any, Timed };

// True while thread `tid` sleeps in a futex wait; with `word`, only on that futex word (a
// `std::mutex` waits on its own address).
inline bool sleeps_in_futex(pid_t tid, const void* word = nullptr, FutexWait wait = FutexWait::Any) {
    std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string address, operation, value, timeout;
    if (!(call >> number) || number != SYS_futex) return false;
    if (!(call >> address >> operation >> value >> timeout)) return false;
    if (word != nullptr && std::stoull(address, nullptr, 16) != reinterpret_cast<std::uintptr_t>(word)) return false;
    return wait == FutexWait::Any || std::stoull(timeout, nullptr, 16) != 0;
}

// How many of the threads named `name` sleep in a futex wait with a deadline now.
inline std::size_t timed_waits_of(std::string_view name) {
    std::size_t asleep = 0;
    for (const pid_t tid : threads_named(name)) asleep += sleeps_in_futex(tid, nullptr, FutexWait::Timed) ? 1 : 0;
    return asleep;
}

// True while thread `tid` sleeps inside any system call (a futex, a poll, a read, a connect).
inline bool blocked_in_system_call(pid_t tid) {
    std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return static_cast<bool>(call >> number) && number >= 0;
}

// Waits until thread `tid` sleeps inside a system call; false past `limit`.
inline bool eventually_blocked(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return eventually([&] { return blocked_in_system_call(tid); }, limit);
}

// True once the one thread named `name` sleeps in a wait with a deadline; false past `limit`.
inline bool eventually_waits_with_deadline(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return eventually(
        [&] {
            const auto named = threads_named(name);
            return named.size() == 1 && sleeps_in_futex(named.front(), nullptr, FutexWait::Timed);
        },
        limit);
}

// Waits until thread `tid` sleeps in a futex wait (on `word` when given); false past `limit`.
inline bool eventually_waits(pid_t tid, const void* word = nullptr,
                             std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return eventually([&] { return sleeps_in_futex(tid, word); }, limit);
}

}  // namespace kestrune::testing
