#include "logging/file_writer.hpp"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "core/env_settings.hpp"
#include "logging/json_format.hpp"
#include "logging/setup.hpp"
#include "platform/fs.hpp"
#include "util/time.hpp"

namespace kestrune::logging {
namespace {

// Appended lines are written once this much has gathered, and at the end of each batch.
constexpr std::size_t kPendingFlushBytes = 64 * 1024;
// Linux thread names hold 15 bytes; the tail of a longer name is cut.
constexpr std::size_t kThreadNameMax = 15;

void name_current_thread(std::string_view name) {
    std::string shortened(name.substr(0, kThreadNameMax));
    ::pthread_setname_np(::pthread_self(), shortened.c_str());
}

// A record the sink writes into its own file, in the file's line form.
std::string notice_line(std::chrono::system_clock::time_point when, std::string message,
                        std::vector<std::pair<std::string, FieldValue>> fields) {
    Record record{Level::Warn, std::string(kSetupTarget), std::move(message), std::move(fields), {}, when};
    return format_json_line(record);
}

}  // namespace

std::uint64_t log_max_bytes_from_env() {
    return core::env_setting<std::uint64_t>(kLogMaxBytesVariable, kDefaultLogMaxBytes, [](std::string_view text) {
        auto bytes = core::parse_unsigned_setting(text);
        // A cap of 0 would silence the file entirely; that is the filter's job, not this setting's.
        return bytes && *bytes > 0 ? bytes : std::nullopt;
    });
}

std::string daily_file_name(std::string_view prefix, std::chrono::system_clock::time_point when) {
    return fmt::format("{}.{}", prefix, util::time::utc_date_string(when));
}

Result<std::unique_ptr<DailyFileSink>> DailyFileSink::open(const std::filesystem::path& folder, std::string_view prefix,
                                                           std::chrono::system_clock::time_point now,
                                                           std::uint64_t max_bytes) {
    std::unique_ptr<DailyFileSink> sink(new DailyFileSink(folder, std::string(prefix), max_bytes));
    if (auto opened = sink->switch_to(daily_file_name(prefix, now)); !opened) return fail(opened.error());
    return sink;
}

DailyFileSink::~DailyFileSink() {
    flush();
    if (fd_ >= 0) ::close(fd_);
}

Result<void> DailyFileSink::switch_to(const std::string& name) {
    std::filesystem::path path = folder_ / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, platform::kSecretFileMode);
    if (fd < 0) return fail(core::IoError::from_errno(errno, fmt::format("cannot open log file {}", path.string())));
    struct stat st {};
    const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // The old file's account is closed only once the new file is open, so a file that cannot be
    // opened never makes the old one collect a count line per record.
    if (fd_ >= 0) {
        write_dropped_count();
        flush();
        ::close(fd_);
    }
    fd_ = fd;
    current_name_ = name;
    bytes_ = size;
    dropped_ = 0;
    ordinary_cut_ = false;
    full_cut_ = false;
    return {};
}

void DailyFileSink::write_line(std::chrono::system_clock::time_point when, std::string_view line, LineWeight weight) {
    const auto day = std::chrono::floor<std::chrono::days>(when);
    if (day != current_day_) {
        std::string name = daily_file_name(prefix_, when);
        // Keep writing to the old file when the new one cannot be opened; a line is not worth losing.
        if (name == current_name_ || switch_to(name)) current_day_ = day;
    }
    if (fd_ < 0) return;
    const std::uint64_t ordinary_limit = max_bytes_ - max_bytes_ / kWarningReserveShare;
    if (weight == LineWeight::Ordinary && bytes_ + line.size() + 1 > ordinary_limit) {
        if (!ordinary_cut_ && bytes_ < max_bytes_) {
            append(notice_line(when, "log file nearly full; further info and debug lines for this day are dropped",
                               {{"max_bytes", max_bytes_}}));
        }
        ordinary_cut_ = true;
        ++dropped_;
        last_dropped_ = when;
        return;
    }
    if (bytes_ + line.size() + 1 > max_bytes_) {
        if (!full_cut_) {
            append(notice_line(when, "log file size limit reached; further lines for this day are dropped",
                               {{"max_bytes", max_bytes_}}));
        }
        full_cut_ = true;
        ++dropped_;
        last_dropped_ = when;
        return;
    }
    append(line);
}

void DailyFileSink::flush() {
    if (fd_ < 0 || pending_.empty()) return;
    (void)platform::write_all_fd(fd_, pending_);
    pending_.clear();
}

void DailyFileSink::finish() {
    write_dropped_count();
    flush();
}

void DailyFileSink::append(std::string_view line) {
    pending_.append(line);
    pending_.push_back('\n');
    bytes_ += line.size() + 1;
    // A long batch goes out in pieces, so that the buffer stays small after a burst.
    if (pending_.size() >= kPendingFlushBytes) flush();
}

void DailyFileSink::write_dropped_count() {
    if (fd_ < 0 || dropped_ == 0) return;
    append(notice_line(last_dropped_,
                       fmt::format("{} {} dropped after this file reached its size limit", dropped_,
                                   dropped_ == 1 ? "line was" : "lines were"),
                       {{"dropped_lines", dropped_}, {"max_bytes", max_bytes_}}));
    dropped_ = 0;
}

struct NonBlockingWriter::State {
    struct Item {
        std::chrono::system_clock::time_point when;
        std::string line;
        LineWeight weight;
    };

    std::unique_ptr<LineSink> sink;
    std::size_t capacity;
    std::chrono::milliseconds gather_window;
    std::string thread_name;

    std::mutex mutex;
    std::condition_variable wake;      // a line for an idle thread, a batch due, or stop requested
    std::condition_variable finished;  // the thread has written out everything and left
    std::vector<Item> queue;
    bool idle = false;    // the thread waits for a first line; only that line wakes it
    bool urgent = false;  // a queued line should not wait for the window to end
    bool stop_requested = false;
    bool done = false;
    std::uint64_t dropped = 0;

    bool batch_due() const { return urgent || stop_requested || queue.size() >= kLogBatchLines; }

    void run() {
        name_current_thread(thread_name);
        std::vector<Item> batch;
        bool just_wrote = false;
        for (;;) {
            bool stopping = false;
            {
                std::unique_lock lock(mutex);
                // Lines that follow a write gather for the window; the emitters do not wake this
                // thread for them, only for a due batch.
                if (just_wrote) wake.wait_for(lock, gather_window, [&] { return batch_due(); });
                if (queue.empty() && !stop_requested) {
                    idle = true;
                    wake.wait(lock, [&] { return !queue.empty() || stop_requested; });
                    idle = false;
                }
                batch.swap(queue);
                urgent = false;
                stopping = stop_requested && batch.empty();
            }
            if (stopping) break;
            // Written without the lock so that emitters never wait for the disk.
            for (const auto& item : batch) sink->write_line(item.when, item.line, item.weight);
            sink->flush();
            batch.clear();
            just_wrote = true;
        }
        sink->finish();
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
    }
};

NonBlockingWriter::NonBlockingWriter(std::unique_ptr<LineSink> sink, std::size_t capacity,
                                     std::chrono::milliseconds gather_window, std::string_view thread_name)
    : state_(std::make_shared<State>()) {
    state_->thread_name = std::string(thread_name);
    state_->sink = std::move(sink);
    state_->capacity = capacity;
    state_->gather_window = gather_window;
    state_->queue.reserve(kLogBatchLines);
    // The thread owns a share of the state so that it may outlive a shutdown that stopped waiting.
    std::thread([state = state_] { state->run(); }).detach();
}

NonBlockingWriter::~NonBlockingWriter() {
    bool requested = false;
    {
        std::lock_guard lock(state_->mutex);
        requested = state_->stop_requested;
    }
    // After an explicit shutdown the waiting has been done (or given up on) already.
    if (!requested) shutdown();
}

bool NonBlockingWriter::try_enqueue(std::chrono::system_clock::time_point when, std::string line, LineWeight weight,
                                    bool urgent) {
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stop_requested) return false;
        const std::size_t room = weight == LineWeight::Warning
                                     ? state_->capacity
                                     : state_->capacity - state_->capacity / kWarningReserveShare;
        if (state_->queue.size() >= room) {
            ++state_->dropped;
            return false;
        }
        // An idle thread needs the first line's wake; a gathering one only a due batch's.
        const bool first = state_->queue.empty();
        state_->queue.push_back(State::Item{when, std::move(line), weight});
        state_->urgent = state_->urgent || urgent;
        wake = (first && state_->idle) || urgent || state_->queue.size() == kLogBatchLines;
    }
    if (wake) state_->wake.notify_one();
    return true;
}

std::uint64_t NonBlockingWriter::dropped() const {
    std::lock_guard lock(state_->mutex);
    return state_->dropped;
}

bool NonBlockingWriter::shutdown(std::chrono::milliseconds request_wait, std::chrono::milliseconds drain_wait) {
    (void)request_wait;  // the request is a flag, not a queue slot, so placing it never waits
    std::unique_lock lock(state_->mutex);
    state_->stop_requested = true;
    state_->wake.notify_one();
    return state_->finished.wait_for(lock, drain_wait, [&] { return state_->done; });
}

}  // namespace kestrune::logging
