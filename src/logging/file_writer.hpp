// The log file's writer: a daily file per UTC date behind a bounded queue and one writer thread.
//
// `NonBlockingWriter::try_enqueue` never waits for I/O: it takes a short lock, and when the queue
// already holds `capacity` lines the new line is dropped and counted. The thread
// "kestrune-log-writer" writes queued lines to the sink in queue order, a batch at a time, and a
// line does not wake it by itself: the first line queued while the thread is idle wakes it and is
// written at once; lines that follow within `kLogGatherWindow` of a write gather and go out
// together when the window ends (or as soon as `kLogBatchLines` are queued), with one flush of the
// sink per batch. An urgent line (an ERROR record) wakes the thread and ends the window at once,
// so a crash right after an error loses as little as possible; `shutdown` writes out everything
// queued. `DailyFileSink` appends to
// "<prefix>.<YYYY-MM-DD>" in its folder, choosing the file by each line's UTC date, so the first
// line after midnight UTC starts a new file; files are created 0600 and opened for appending. It
// keeps a batch's lines in memory and writes them with one call at `flush`.
//
// A daily file stops growing at its size cap (`KESTRUNE_LOG_MAX_BYTES`, default 256 MiB). The last
// `kWarningReserveShare`th of the cap is kept for warnings and errors: an ordinary line (DEBUG,
// INFO) that would take the file into that reserve is dropped, and so is every later ordinary line
// for that file, with one WARN "log file nearly full; further info and debug lines for this day are
// dropped" where that cut happens; a flood of request lines thus never crowds out the day's
// warnings. A warning that would take the file past the cap is dropped, and so is every later line
// for that file, with the WARN "log file size limit reached; further lines for this day are
// dropped". When the writer leaves the file (next day, or shutdown) it carries "<n> lines were
// dropped after this file reached its size limit", counting both kinds. Only the last two notices
// may take a file past its cap, once per run. The size counted is the file's size when opened plus
// what this sink appended. The queue keeps the same reserve: once it is `kWarningReserveShare`th
// short of full, only warnings and errors join it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::logging {

inline constexpr std::size_t kLogQueueCapacity = 128'000;
// How long lines that follow a write wait for more to join them (the most a line waits, and
// what a crash can lose of the records before it that were not errors).
inline constexpr std::chrono::milliseconds kLogGatherWindow{2};
// A batch this large is written at once, without waiting out the interval.
inline constexpr std::size_t kLogBatchLines = 256;
inline constexpr std::string_view kLogFilePrefix = "kestrune.log";
inline constexpr std::string_view kLogWriterThreadName = "kestrune-log-writer";
inline constexpr std::string_view kLogMaxBytesVariable = "KESTRUNE_LOG_MAX_BYTES";
inline constexpr std::uint64_t kDefaultLogMaxBytes = 256ull * 1024 * 1024;
// The share of a day's cap, and of the queue, that only warnings and errors may fill (1/8).
inline constexpr std::uint64_t kWarningReserveShare = 8;

// Which part of the cap a line may use: ordinary lines stop short of the warnings' reserve.
enum class LineWeight { Ordinary, Warning };

// `kLogMaxBytesVariable` when present, non-empty and a whole number of bytes above 0, else
// `kDefaultLogMaxBytes`.
std::uint64_t log_max_bytes_from_env();

// Where the writer thread puts lines. Called only from the writer thread.
class LineSink {
public:
    virtual ~LineSink() = default;
    // `line` has no trailing newline; `when` is the record's time.
    virtual void write_line(std::chrono::system_clock::time_point when, std::string_view line, LineWeight weight) = 0;
    // Called after each batch of lines: whatever the sink still holds goes out now.
    virtual void flush() {}
    // Called once after the last line (and its flush), when the writer stops.
    virtual void finish() {}
};

// "<prefix>.<YYYY-MM-DD>" for the UTC date of `when`.
std::string daily_file_name(std::string_view prefix, std::chrono::system_clock::time_point when);

class DailyFileSink final : public LineSink {
public:
    // Opens (creating 0600 when missing) the file for `now`'s date, so that a folder that cannot
    // take files is reported at once. `max_bytes` is each daily file's size cap.
    static Result<std::unique_ptr<DailyFileSink>> open(const std::filesystem::path& folder, std::string_view prefix,
                                                       std::chrono::system_clock::time_point now,
                                                       std::uint64_t max_bytes = kDefaultLogMaxBytes);
    ~DailyFileSink() override;
    void write_line(std::chrono::system_clock::time_point when, std::string_view line, LineWeight weight) override;
    void flush() override;
    // Writes the count of dropped lines into the current file, when there were any.
    void finish() override;

private:
    DailyFileSink(std::filesystem::path folder, std::string prefix, std::uint64_t max_bytes)
        : folder_(std::move(folder)), prefix_(std::move(prefix)), max_bytes_(max_bytes) {}
    Result<void> switch_to(const std::string& name);
    void append(std::string_view line);
    void write_dropped_count();

    std::filesystem::path folder_;
    std::string prefix_;
    std::uint64_t max_bytes_;
    std::string current_name_;
    // The UTC day of the current file, so that a line of the same day costs no date formatting.
    std::chrono::sys_days current_day_{};
    int fd_ = -1;
    // Appended lines not yet written to `fd_` (counted in `bytes_` already).
    std::string pending_;
    // The current file's account: its size, and the lines refused since it reached the cap.
    std::uint64_t bytes_ = 0;
    std::uint64_t dropped_ = 0;
    // Whether ordinary lines, and then all lines, were cut from the current file.
    bool ordinary_cut_ = false;
    bool full_cut_ = false;
    std::chrono::system_clock::time_point last_dropped_{};
};

class NonBlockingWriter {
public:
    // `gather_window`: see kLogGatherWindow (tests stretch it to see what ends it early).
    // `thread_name`: the writer thread's name (the system keeps its first 15 bytes).
    explicit NonBlockingWriter(std::unique_ptr<LineSink> sink, std::size_t capacity = kLogQueueCapacity,
                               std::chrono::milliseconds gather_window = kLogGatherWindow,
                               std::string_view thread_name = kLogWriterThreadName);
    // Shuts down with the default waits unless `shutdown` was called already.
    ~NonBlockingWriter();
    NonBlockingWriter(const NonBlockingWriter&) = delete;
    NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

    // Queues a line; false when it was dropped (queue full) or the writer is shut down. Any thread.
    // `urgent`: have it written now rather than with the next batch.
    bool try_enqueue(std::chrono::system_clock::time_point when, std::string line, LineWeight weight,
                     bool urgent = false);
    // Lines dropped because the queue was full.
    std::uint64_t dropped() const;

    // Stops accepting lines and asks the thread to write out what is queued, waiting at most
    // `request_wait` to place the request and then at most `drain_wait` for the thread to finish.
    // True when it finished; otherwise the thread is left to finish on its own (it owns what it needs).
    bool shutdown(std::chrono::milliseconds request_wait = std::chrono::milliseconds(100),
                  std::chrono::milliseconds drain_wait = std::chrono::milliseconds(1000));

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kestrune::logging
