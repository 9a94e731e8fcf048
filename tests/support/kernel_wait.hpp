// Test support: the kernel's word that another thread of this process has reached a wait.
//
// A test that must act only once a thread blocks (a writer queued on a lock, a sender waiting for
// room, a receiver asleep in its deadline) reads the thread's current system call from
// /proc/self/task/<tid>/syscall instead of sleeping and hoping it got there: a mutex, a
// condition variable and a future all wait in the futex call, and the kernel names the futex word.
// What a connection has sent and its peer has read is the kernel's TCP table's word (/proc/net/tcp).
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "eventually.hpp"

namespace kestrune::testing {

// The calling thread's kernel id, to hand to the thread that waits for it.
inline pid_t kernel_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The kernel ids of this process's threads whose name begins with `name` (a worker's name, or a
// pool's, whose threads add "-<n>"; the kernel keeps a name's first 15 bytes).
inline std::vector<pid_t> threads_named(std::string_view name) {
    const std::string kept(name.substr(0, 15));
    std::vector<pid_t> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line.starts_with(kept)) {
            found.push_back(static_cast<pid_t>(std::stol(task.path().filename())));
        }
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

// How many of the threads `threads_named(name)` gives sleep in a futex wait with a deadline now.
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

// True while thread `tid` sleeps for a set time (nanosleep): SQLite's busy handler sleeps so
// between its tries of a lock another connection holds.
inline bool sleeps_for_a_while(pid_t tid) {
    std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return static_cast<bool>(call >> number) && (number == SYS_clock_nanosleep || number == SYS_nanosleep);
}

// Waits until thread `tid` sleeps for a set time; false past `limit`.
inline bool eventually_sleeping(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return eventually([&] { return sleeps_for_a_while(tid); }, limit);
}

// Waits until thread `tid` sleeps inside a system call; false past `limit`.
inline bool eventually_blocked(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return eventually([&] { return blocked_in_system_call(tid); }, limit);
}

// One socket of the kernel's TCP table: its ports, its state (hex, "0A" listening, "01"
// established) and its two queues.
struct TcpSocketRow {
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;
    std::string state;
    std::size_t tx_queue = 0;  // sent, not yet acknowledged (a listener: none)
    std::size_t rx_queue = 0;  // received, not yet read by the program (a listener: its accept queue)
};

inline std::uint16_t port_of(const std::string& address) {
    return static_cast<std::uint16_t>(std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16));
}

// The first socket of /proc/net/tcp{,6} that `wanted` picks; none when no socket is picked.
template <typename Pick>
std::optional<TcpSocketRow> find_tcp_socket(Pick wanted) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream rows(table);
        std::string row;
        std::getline(rows, row);  // the heading
        while (std::getline(rows, row)) {
            std::istringstream fields(row);
            std::string slot, local, remote, state, queues;
            if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
            const auto colon = queues.find(':');
            TcpSocketRow found{port_of(local), port_of(remote), state, std::stoul(queues.substr(0, colon), nullptr, 16),
                               std::stoul(queues.substr(colon + 1), nullptr, 16)};
            if (wanted(found)) return found;
        }
    }
    return std::nullopt;
}

// How many connections wait in the accept queue of the loopback listener on `port` (none: no such
// listener): once it is 0, the server has taken every connection made so far.
inline std::optional<std::size_t> accept_queue_length(std::uint16_t port) {
    auto listener = find_tcp_socket([&](const TcpSocketRow& row) { return row.state == "0A" && row.local_port == port; });
    if (!listener) return std::nullopt;
    return listener->rx_queue;
}

// True once every byte sent so far on the loopback connection from `client_port` to `server_port`
// has been taken by the server's program: acknowledged on the client's side, read on the server's.
inline bool read_by_server(std::uint16_t client_port, std::uint16_t server_port) {
    const auto end = [](std::uint16_t local, std::uint16_t remote) {
        return find_tcp_socket([&](const TcpSocketRow& row) {
            return row.state == "01" && row.local_port == local && row.remote_port == remote;
        });
    };
    const auto client = end(client_port, server_port);
    const auto server = end(server_port, client_port);
    return client && server && client->tx_queue == 0 && server->rx_queue == 0;
}

// True while every thread named `name` sleeps waiting for work, in a futex (a job queue, a lock) or
// an epoll wait (an event loop): none runs, and none waits in a read, a poll or any other call.
inline bool all_waiting_for_work(std::string_view name) {
    const auto threads = threads_named(name);
    for (const pid_t tid : threads) {
        std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long number = -1;
        if (!(call >> number)) return false;
        if (number != SYS_futex && number != SYS_epoll_wait && number != SYS_epoll_pwait) return false;
    }
    return !threads.empty();
}

// True once the server on `server_port` has read everything the client on `client_port` sent and
// all of its threads (named `threads`) wait for work: what the client sends next is another read,
// taken up wherever the server keeps the connection while it waits. False past `limit`.
inline bool eventually_read_and_waiting(std::uint16_t client_port, std::uint16_t server_port, std::string_view threads,
                                        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return eventually([&] { return read_by_server(client_port, server_port) && all_waiting_for_work(threads); }, limit);
}

// True once the server on `port` has accepted every connection made to it; false past `limit`.
inline bool eventually_accepted(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return eventually([&] { return accept_queue_length(port) == std::size_t{0}; }, limit);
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
