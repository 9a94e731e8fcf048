// Logging set-up: the filter, the per-user log folder, retention, and the process-wide pipeline.
//
// `init_logging` runs first thing in the program: it builds the filter (the "KESTRUNE_LOG"
// directives or the default), resolves and creates the log folder
// ($XDG_STATE_HOME/kestrune/logs, 0700), deletes files older than 30 days, starts the file writer
// and installs the pipeline: standard error (coloured when it is a terminal, written by its own
// bounded console writer so that a console nobody reads never holds a caller), the daily JSON-lines
// file (each day's file capped at "KESTRUNE_LOG_MAX_BYTES", see file_writer.hpp), then the extra
// outputs. Without a log folder, file logging is off for the run. The
// returned guard stops the file writer when destroyed; later records still reach the other outputs.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "logging/log.hpp"

namespace kestrune::logging {

class ConsoleWriter;
class NonBlockingWriter;

inline constexpr int kLogRetentionDays = 30;
inline constexpr std::string_view kSetupTarget = "kestrune_lib::logging";
inline constexpr std::string_view kNoLogDirText = "kestrune: log directory unavailable, file logging disabled";

// Another output behind the filter (the crash-report client's seam): it receives the ERROR and WARN
// records that pass the filter, after standard error and the file. Called on the emitting thread;
// must not block for long and must be thread-safe. Records it emits itself are dropped.
class ExtraOutput {
public:
    virtual ~ExtraOutput() = default;
    virtual void on_record(const Record& record) = 0;
};

// What a crash-report client makes of a record: ERROR → event, WARN → breadcrumb, else nothing.
enum class CrashEventKind { Ignore, Breadcrumb, Event };
CrashEventKind crash_event_filter(Level level);

// How records are written to standard error: the human-readable line (text_format.hpp) or one
// flat JSON object per line (flat_json_format.hpp), which a supervising parent reads.
enum class StderrForm { Text, FlatJson };

struct LoggingOptions {
    // The log folder to use instead of the per-user one (tests); created like the per-user one.
    std::optional<std::filesystem::path> log_dir;
    // Standard-error output: the descriptor to write (negative turns it off).
    int stderr_fd = 2;
    std::vector<std::shared_ptr<ExtraOutput>> extra_outputs;
    // Reported in "kestrune started".
    bool crash_reporting = false;
    // The standard-error line form (flat_json_format.hpp for a supervised child).
    StderrForm stderr_form = StderrForm::Text;
    // False: no log folder and no file at all, for a child whose supervisor keeps its records.
    bool file_logging = true;
};

// How long the program's end waits, for all consoles together, to take what was queued for them.
inline constexpr std::chrono::milliseconds kConsoleDrainAtExit{1000};

// Keeps file logging alive; destruction lets the consoles drain (at most `kConsoleDrainAtExit` in
// all), counts their dropped lines in the day log, then flushes and stops the file's writer thread
// (waiting at most 100 ms to ask, then at most 1 s for queued lines to be written).
class LoggingGuard {
public:
    LoggingGuard() = default;
    explicit LoggingGuard(std::shared_ptr<NonBlockingWriter> writer,
                          std::vector<std::shared_ptr<ConsoleWriter>> consoles = {})
        : writer_(std::move(writer)), consoles_(std::move(consoles)) {}
    LoggingGuard(LoggingGuard&&) noexcept = default;
    LoggingGuard& operator=(LoggingGuard&& other) noexcept;
    ~LoggingGuard();
    bool file_logging() const { return writer_ != nullptr; }
    // Stops the file writer now (idempotent); true when everything queued was written.
    bool release();

private:
    std::shared_ptr<NonBlockingWriter> writer_;
    std::vector<std::shared_ptr<ConsoleWriter>> consoles_;
};

// Queues `text` for standard output through its console writer (console_writer.hpp), so that a
// paused terminal never holds the caller; written at once when logging was never set up.
void write_to_stdout(std::string_view text);

// Installs the pipeline; the program calls it once. A later call replaces the pipeline (tests).
LoggingGuard init_logging(LoggingOptions options = {});

// <local application data>/kestrune/logs, created (0700) with its missing parents; none when the
// base cannot be resolved or the folder cannot be created.
std::optional<std::filesystem::path> resolve_log_dir();

// Deletes every regular file (symbolic links and folders are skipped) in `folder` last modified
// strictly before `now` − days × 86,400 s. Failures are skipped silently; nothing is logged.
void prune_old_logs(const std::filesystem::path& folder, int days,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace kestrune::logging
