#include "logging/console_writer.hpp"

#include <condition_variable>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "logging/json_format.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "platform/fs.hpp"

namespace kestrune::logging {

// What the emitters and the console's thread share: how far the console got, and what it missed.
struct ConsoleWriter::Account {
    int fd = -1;
    std::shared_ptr<NonBlockingWriter> day_log;

    std::mutex mutex;
    std::condition_variable taken;  // the console took a batch
    std::uint64_t queued = 0;       // lines accepted into the queue
    std::uint64_t written = 0;      // lines the console took
    std::uint64_t dropped = 0;
    std::uint64_t told = 0;         // drops already counted in the day log
    bool stalled = false;           // a line was dropped since the console last took one

    // A WARN record in the day log's own line form; the console may be the thing that is stuck.
    void tell_day_log(std::string message, std::vector<std::pair<std::string, FieldValue>> fields) const {
        if (!day_log) return;
        const auto now = std::chrono::system_clock::now();
        Record record{Level::Warn, std::string(kSetupTarget), std::move(message), std::move(fields), {}, now};
        day_log->try_enqueue(now, format_json_line(record), LineWeight::Warning);
    }

    void tell_dropped(std::uint64_t count) const {
        if (count == 0) return;
        tell_day_log(fmt::format("{} {}", count, kConsoleDroppedText), {{"dropped_lines", count}, {"fd", fd}});
    }
};

namespace {

// Runs on the console's thread only: a batch goes out in one write, which may block for as long as
// the console's reader likes; nobody else waits for it.
class ConsoleSink final : public LineSink {
public:
    explicit ConsoleSink(std::shared_ptr<ConsoleWriter::Account> account) : account_(std::move(account)) {}

    void write_line(std::chrono::system_clock::time_point, std::string_view line, LineWeight) override {
        pending_.append(line);
        pending_.push_back('\n');
        ++lines_;
    }

    void flush() override {
        if (pending_.empty()) return;
        (void)platform::write_all_fd(account_->fd, pending_);
        pending_.clear();
        std::uint64_t missed = 0;
        {
            std::lock_guard lock(account_->mutex);
            account_->written += lines_;
            if (account_->stalled) {
                missed = account_->dropped - account_->told;
                account_->told = account_->dropped;
                account_->stalled = false;
            }
        }
        lines_ = 0;
        account_->taken.notify_all();
        account_->tell_dropped(missed);
    }

private:
    std::shared_ptr<ConsoleWriter::Account> account_;
    std::string pending_;
    std::uint64_t lines_ = 0;
};

}  // namespace

ConsoleWriter::ConsoleWriter(int fd, std::shared_ptr<NonBlockingWriter> day_log, std::size_t capacity)
    : account_(std::make_shared<Account>()) {
    account_->fd = fd;
    account_->day_log = std::move(day_log);
    queue_ = std::make_unique<NonBlockingWriter>(std::make_unique<ConsoleSink>(account_), capacity, kLogGatherWindow,
                                                 kConsoleThreadName);
}

ConsoleWriter::~ConsoleWriter() {
    // A console that does not drain is not waited for: its thread finishes on its own or never.
    queue_->shutdown(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
}

bool ConsoleWriter::write(std::string_view text, LineWeight weight) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (queue_->try_enqueue(std::chrono::system_clock::now(), std::string(text), weight)) {
        std::lock_guard lock(account_->mutex);
        ++account_->queued;
        return true;
    }
    bool first = false;
    {
        std::lock_guard lock(account_->mutex);
        ++account_->dropped;
        first = !account_->stalled;
        account_->stalled = true;
    }
    if (first) account_->tell_day_log(std::string(kConsoleStalledText), {{"fd", account_->fd}});
    return false;
}

std::uint64_t ConsoleWriter::dropped() const {
    std::lock_guard lock(account_->mutex);
    return account_->dropped;
}

bool ConsoleWriter::drain(std::chrono::milliseconds wait) {
    std::unique_lock lock(account_->mutex);
    const std::uint64_t target = account_->queued;
    return account_->taken.wait_for(lock, wait, [&] { return account_->written >= target; });
}

void ConsoleWriter::report_open_drops() {
    std::uint64_t missed = 0;
    {
        std::lock_guard lock(account_->mutex);
        missed = account_->dropped - account_->told;
        account_->told = account_->dropped;
    }
    account_->tell_dropped(missed);
}

}  // namespace kestrune::logging
