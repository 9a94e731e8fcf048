// The console: what the program writes on a descriptor it was started with (standard error's log
// lines, standard output's page address), behind a bounded queue and a thread of its own.
//
// A console is whatever the program was started on: a terminal the developer paused (Ctrl-S), a
// pipe whose reader stopped reading, a terminal wrapper that was stopped. A write to any of them
// blocks for as long as its reader likes, so no emitting thread writes one itself: `write` queues
// the text and returns at once, and the thread ("kestrune-console") writes it out. When the queue
// already holds `capacity` lines, the console is not draining: the line is dropped and counted.
// The first line dropped while the console drained before puts the WARN "console output is not
// being read; its lines are dropped and counted until it takes them again" in the day log; once
// the console takes lines again, "<n> console lines were dropped while the console was not read"
// goes to the day log and to the console itself; a count still open when the program stops goes to
// the day log at `report_open_drops`. Any thread may call `write`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "logging/file_writer.hpp"

namespace kestrune::logging {

inline constexpr std::size_t kConsoleQueueLines = 4096;
inline constexpr std::string_view kConsoleThreadName = "kestrune-console";
inline constexpr std::string_view kConsoleStalledText =
    "console output is not being read; its lines are dropped and counted until it takes them again";
inline constexpr std::string_view kConsoleDroppedText = "console lines were dropped while the console was not read";

class ConsoleWriter {
public:
    // `fd` stays open for the program's life (the writer never closes it). `day_log` receives the
    // notices about dropped lines; null when the run keeps no day log.
    ConsoleWriter(int fd, std::shared_ptr<NonBlockingWriter> day_log, std::size_t capacity = kConsoleQueueLines);
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // Queues `text` (its trailing line feed, when it has one, is kept); false when it was dropped.
    bool write(std::string_view text, LineWeight weight = LineWeight::Ordinary);
    // Lines dropped so far because the console did not take them.
    std::uint64_t dropped() const;
    // Waits at most `wait` for the console to take what was queued before the call; true when it did.
    bool drain(std::chrono::milliseconds wait);
    // Writes the count of dropped lines not yet told into the day log (the program is stopping).
    void report_open_drops();

    // What the writer and its thread share (defined in the source file).
    struct Account;

private:
    std::shared_ptr<Account> account_;
    std::unique_ptr<NonBlockingWriter> queue_;
};

}  // namespace kestrune::logging
