/*
 * Builds the pipeline from the options, opens its outputs and returns a guard that closes them in
 * order. init_logging fills a pipeline nobody else sees yet, installs it by moving it away, and
 * logs only after that, because records travel through the installed one. Three cases run without
 * a file (file logging off, no folder, no sink) and return a guard without a writer. Pipeline and
 * guard share the console writers, so release can drain them although the pipeline stays
 * installed.
 */
#include "logging/setup.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/console_writer.hpp"
#include "logging/file_writer.hpp"
#include "logging/pipeline.hpp"
#include "platform/fs.hpp"
#include "platform/host.hpp"
#include "platform/paths.hpp"

#ifndef KESTRUNE_VERSION
#define KESTRUNE_VERSION "0.0.0"
#endif
// The build's twelve-hex-digit origin tag (a build setting).
#ifndef KESTRUNE_ORIGIN_TAG
#define KESTRUNE_ORIGIN_TAG "000000000000"
#endif

namespace kestrune::logging {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::string_view kOriginMarker = "kestrune-origin=" KESTRUNE_ORIGIN_TAG ";";

void write_build_origin() { debug(kSetupTarget, "build origin", {{"origin", kOriginMarker}}); }

// The console writers of the standard descriptors; standard error only when it is wanted.
std::vector<std::shared_ptr<ConsoleWriter>> open_consoles(detail::Pipeline& pipeline, int stderr_fd,
                                                          const std::shared_ptr<NonBlockingWriter>& day_log) {
    // Standard output gets its writer even when standard error is turned off. day_log is null on
    // the paths that have no file.
    pipeline.stdout_console = std::make_shared<ConsoleWriter>(STDOUT_FILENO, day_log);
    if (stderr_fd >= 0) pipeline.stderr_console = std::make_shared<ConsoleWriter>(stderr_fd, day_log);
    std::vector<std::shared_ptr<ConsoleWriter>> consoles{pipeline.stdout_console};
    if (pipeline.stderr_console) consoles.push_back(pipeline.stderr_console);
    return consoles;
}

}  // namespace

CrashEventKind crash_event_filter(Level level) {
    switch (level) {
        case Level::Error: return CrashEventKind::Event;
        case Level::Warn: return CrashEventKind::Breadcrumb;
        default: return CrashEventKind::Ignore;
    }
}

// Closes what this guard held before taking over the other's outputs. The self check keeps a
// self-move from shutting down the guard's own writer.
LoggingGuard& LoggingGuard::operator=(LoggingGuard&& other) noexcept {
    if (this != &other) {
        release();
        writer_ = std::move(other.writer_);
        consoles_ = std::move(other.consoles_);
    }
    return *this;
}

LoggingGuard::~LoggingGuard() { release(); }

bool LoggingGuard::release() {
    // The consoles first: what they could not take is counted in the day log before it closes.
    // One wait for all of them, so that two stalled consoles do not double the program's end.
    const auto until = std::chrono::steady_clock::now() + kConsoleDrainAtExit;
    for (const auto& console : consoles_) {
        // If the first console uses 700 ms of the 1,000, the second gets the remaining 300. Once
        // the deadline has passed the difference is negative, and the clamp turns it into a wait
        // of zero.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        (void)console->drain(std::max(left, std::chrono::milliseconds(0)));
        console->report_open_drops();
    }
    // With the list cleared and the writer reset below, a second call, such as the destructor's
    // after an explicit release, finds nothing to do and returns true.
    consoles_.clear();
    if (!writer_) return true;
    bool finished = writer_->shutdown();
    writer_.reset();
    return finished;
}

std::optional<std::filesystem::path> resolve_log_dir() {
    auto base = platform::local_app_data_dir();
    if (!base) return std::nullopt;
    std::filesystem::path folder = *base / "kestrune" / "logs";
    if (!platform::create_dirs(folder, platform::kSecretDirMode)) return std::nullopt;
    return folder;
}

void prune_old_logs(const std::filesystem::path& folder, int days, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // With 30 days the cutoff lies 2,592,000 s before now. The comparison below is strict, so a
    // file modified exactly at the cutoff stays.
    const auto cutoff = now - seconds(static_cast<std::int64_t>(days) * kSecondsPerDay);
    // The checks and deletions below go through this descriptor, so they keep to the folder opened
    // here even if its path is renamed meanwhile.
    int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    DIR* dir = ::fdopendir(dir_fd);
    // On success the stream owns the descriptor and closedir closes it; only a failed fdopendir
    // leaves it to be closed here.
    if (dir == nullptr) {
        ::close(dir_fd);
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        // lstat semantics: a symbolic link is judged as a link, never by what it points to.
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        auto modified = system_clock::time_point(duration_cast<system_clock::duration>(
            seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
        if (modified < cutoff) (void)::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

LoggingGuard init_logging(LoggingOptions options) {
    auto pipeline = std::make_unique<detail::Pipeline>();
    pipeline->filter = Filter::from_env();
    pipeline->stderr_form = options.stderr_form;
    // Flat JSON is never coloured, and a negative descriptor never reaches isatty.
    pipeline->stderr_colour =
        options.stderr_form == StderrForm::Text && options.stderr_fd >= 0 && ::isatty(options.stderr_fd) == 1;
    pipeline->extra_outputs = std::move(options.extra_outputs);

    if (!options.file_logging) {
        // The consoles are opened before the install on every path, because the move leaves
        // `pipeline` null.
        auto consoles = open_consoles(*pipeline, options.stderr_fd, nullptr);
        detail::install_pipeline(std::move(pipeline));
        return LoggingGuard(nullptr, std::move(consoles));
    }

    std::optional<std::filesystem::path> folder;
    // A given folder that cannot be created does not fall back to the per-user one: `folder` stays
    // empty and the run goes on without a file.
    if (options.log_dir) {
        if (platform::create_dirs(*options.log_dir, platform::kSecretDirMode)) folder = options.log_dir;
    } else {
        folder = resolve_log_dir();
    }

    if (!folder) {
        auto consoles = open_consoles(*pipeline, options.stderr_fd, nullptr);
        // Goes straight to the console writer, so the filter has no say in it, unlike the warning
        // logged after the install.
        if (pipeline->stderr_console) pipeline->stderr_console->write(kNoLogDirText, LineWeight::Warning);
        detail::install_pipeline(std::move(pipeline));
        warn(kSetupTarget, "log directory unavailable, file logging disabled");
        write_build_origin();
        return LoggingGuard(nullptr, std::move(consoles));
    }

    prune_old_logs(*folder, kLogRetentionDays);
    auto sink = DailyFileSink::open(*folder, kLogFilePrefix, std::chrono::system_clock::now(), log_max_bytes_from_env());
    if (!sink) {
        // No fallback file: run with the other outputs and say why once.
        auto consoles = open_consoles(*pipeline, options.stderr_fd, nullptr);
        detail::install_pipeline(std::move(pipeline));
        warn(kSetupTarget, "log file unavailable, file logging disabled", {{"error", sink.error().to_string()}});
        write_build_origin();
        return LoggingGuard(nullptr, std::move(consoles));
    }
    // One writer with three kinds of holder: the pipeline sends it records, the consoles count
    // their drops in it, and the guard stops it. As the pipeline keeps its reference, stopping
    // depends on the guard's explicit shutdown, not on the last reference going away.
    auto writer = std::make_shared<NonBlockingWriter>(std::move(*sink));
    pipeline->file = writer;
    auto consoles = open_consoles(*pipeline, options.stderr_fd, writer);
    detail::install_pipeline(std::move(pipeline));

    info(kSetupTarget, "kestrune started",
         {{"version", KESTRUNE_VERSION},
          {"os", platform::kHostOs},
          {"arch", platform::kHostArch},
          {"crash_reporting", options.crash_reporting},
          {"log_dir", folder->string()}});
    write_build_origin();
    return LoggingGuard(std::move(writer), std::move(consoles));
}

}  // namespace kestrune::logging
