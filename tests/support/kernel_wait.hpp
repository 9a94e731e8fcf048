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
#include <fstream>
#include <string>

#include "eventually.hpp"

namespace kestrune::testing {

// The calling thread's kernel id, to hand to the thread that waits for it.
inline pid_t kernel_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True while thread `tid` sleeps in a futex wait; with `word`, only on that futex word (a
// `std::mutex` waits on its own address).
inline bool sleeps_in_futex(pid_t tid, const void* word = nullptr) {
    std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    std::string first_argument;
    if (!(call >> number) || number != SYS_futex) return false;
    if (word == nullptr) return true;
    if (!(call >> first_argument)) return false;
    return std::stoull(first_argument, nullptr, 16) == reinterpret_cast<std::uintptr_t>(word);
}

// Waits until thread `tid` sleeps in a futex wait (on `word` when given); false past `limit`.
inline bool eventually_waits(pid_t tid, const void* word = nullptr,
                             std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return eventually([&] { return sleeps_in_futex(tid, word); }, limit);
}

}  // namespace kestrune::testing
