/*
 * Writes a short text record when a fatal signal arrives and turns such records into report events
 * at the next start. Installation fills the folder name, release and module map first and
 * registers the handler last, because the handler relies on them. The handler streams the record
 * through a fixed buffer into a file named for the process id. The reading side lists these files,
 * reads and deletes each, parses it and sorts the events by time. Both sides meet only in the line
 * format, so a changed key or field order must change in each.
 */
#include "services/crash_report/native_crash.hpp"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "services/crash_report/install_id.hpp"
#include "services/crash_report/module_map.hpp"
#include "services/crash_report/options.hpp"
#include "services/crash_report/stack_report.hpp"
#include "util/time.hpp"

namespace kestrune::services::crash_report {

namespace {

using nlohmann::json;

struct FatalSignal {
    int number;
    std::string_view name;
    std::string_view meaning;
};
// One table decides which signals get the handler, which numbers a record may carry when it is
// read back, and how the exception is worded. The array size has to grow along with the entries.
constexpr std::array<FatalSignal, 5> kFatalSignals = {{
    {SIGSEGV, "SIGSEGV", "segmentation fault"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGFPE, "SIGFPE", "arithmetic fault"},
    {SIGILL, "SIGILL", "illegal instruction"},
    {SIGABRT, "SIGABRT", "abort"},
}};

// The parser compares the whole first line with this text, so changing it makes records left by an
// earlier build count as damaged.
constexpr std::string_view kRecordHeader = "kestrune native crash 1";
constexpr std::size_t kMaxFrames = 64;
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::size_t kThreadNameBytes = 16;
constexpr std::size_t kAltStackBytes = 64 * 1024;
constexpr std::size_t kFolderBytes = 4096;
constexpr std::size_t kReleaseBytes = 128;
// A 64-bit value has at most 64 / 4 = 16 hex digits.
constexpr std::size_t kHexDigits = 16;
// How long a second crashing thread waits for the first one's record before the process ends.
constexpr timespec kSecondCrashWait{1, 0};

// Prepared at installation; the handler only reads them.
ModuleMap g_modules;
std::array<char, kFolderBytes> g_folder{};
std::array<char, kReleaseBytes> g_release{};
alignas(16) std::array<char, kAltStackBytes> g_alt_stack{};
std::atomic<bool> g_records_wanted{false};
std::atomic<bool> g_already_reported{false};
// Set by the first crashing thread and never cleared, so at most one record is written per
// process.
std::atomic<bool> g_handling{false};

// Needs room for the terminating zero: a capacity of 128 takes at most 127 characters. A longer
// text returns false and leaves `out` untouched.
bool copy_text(std::string_view text, char* out, std::size_t capacity) {
    if (text.size() + 1 > capacity) return false;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

// A line buffer over a file descriptor that allocates nothing: safe inside a signal handler.
class RecordWriter {
public:
    explicit RecordWriter(int fd) : fd_(fd) {}
    // The writer does not own the descriptor; it only empties its buffer here. It therefore has to
    // be destroyed before the descriptor is closed, which the inner block in `write_record`
    // ensures.
    ~RecordWriter() { flush(); }
    RecordWriter& text(std::string_view s) {
        for (char c : s) put(c);
        return *this;
    }
    RecordWriter& decimal(std::uint64_t value) {
        // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion cannot
        // run out of room.
        std::array<char, 20> digits{};
        auto [end, ignored] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
        return text(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
    }
    RecordWriter& hex(std::uint64_t value) {
        std::array<char, kHexDigits> digits{};
        auto [end, ignored] = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
        return text("0x").text(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
    }
    RecordWriter& bytes_hex(const unsigned char* data, std::size_t size) {
        constexpr std::string_view kDigits = "0123456789abcdef";
        for (std::size_t i = 0; i < size; ++i) {
            put(kDigits[data[i] >> 4]);
            put(kDigits[data[i] & 0xF]);
        }
        return *this;
    }

private:
    void put(char c) {
        if (used_ == buffer_.size()) flush();
        buffer_[used_++] = c;
    }
    void flush() {
        std::size_t done = 0;
        // One write may take only part of the buffer, so the loop goes on from `done`. On an error
        // the rest is dropped, and `used_` is reset either way so that `put` has room again.
        while (done < used_) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        used_ = 0;
    }
    int fd_;
    std::array<char, 512> buffer_{};
    std::size_t used_ = 0;
};

void write_frame(RecordWriter& out, std::uintptr_t address) {
    const LoadedModule* module = g_modules.find(address);
    if (!module) {
        out.text("frame - - ").text(kUnknownModule).text("\n");
        return;
    }
    // The offset does not depend on where the module was loaded: address 0x7f0000401234 in a
    // module based at 0x7f0000400000 is written as 0x1234.
    out.text("frame ").hex(address - module->base).text(" ");
    // The dash keeps the three fields in their places; `parse_frame` turns it back into an empty
    // build id.
    if (module->build_id_size == 0) out.text("-");
    else out.bytes_hex(module->build_id.data(), module->build_id_size);
    out.text(" ").text(module->file_name()).text("\n");
}

std::uintptr_t faulting_pc(void* context) {
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
    // Zero means unknown: `write_record` then finds no matching frame, adds none, and keeps the
    // whole backtrace.
    return 0;
#endif
}

void write_record(int signal_number, void* context) {
    // Room for the longest case: 4095 characters of folder, a slash, the 13-character prefix, the
    // digits of the process id and the terminating zero.
    std::array<char, kFolderBytes + 64> path{};
    {
        std::size_t at = std::strlen(g_folder.data());
        std::memcpy(path.data(), g_folder.data(), at);
        path[at++] = '/';
        std::memcpy(path.data() + at, kNativeCrashFilePrefix.data(), kNativeCrashFilePrefix.size());
        at += kNativeCrashFilePrefix.size();
        auto [end, ignored] = std::to_chars(path.data() + at, path.data() + path.size() - 1, ::getpid());
        *end = '\0';
    }
    // O_EXCL makes the open fail when the name is already taken, for example by a record of an
    // earlier process with the same id. The older record then stays and this crash writes none.
    const int fd = ::open(path.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    {
        // The kernel fills at most 16 bytes, terminating zero included; the extra zeroed byte
        // keeps the text terminated in any case.
        std::array<char, kThreadNameBytes + 1> thread{};
        ::prctl(PR_GET_NAME, thread.data(), 0, 0, 0);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);

        RecordWriter out(fd);
        out.text(kRecordHeader).text("\n");
        out.text("release ").text(g_release.data()).text("\n");
        out.text("signal ").decimal(static_cast<std::uint64_t>(signal_number)).text("\n");
        out.text("thread ").text(thread.data()).text("\n");
        out.text("time ").decimal(static_cast<std::uint64_t>(now.tv_sec)).text("\n");

        std::array<void*, kMaxFrames> frames{};
        const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
        // The handler's own frames and the signal trampoline come first; the stack of interest
        // starts at the instruction that faulted.
        const std::uintptr_t pc = faulting_pc(context);
        // With frames {handler, trampoline, pc, caller} the search stops at index 2, and the
        // record starts with the faulting instruction.
        int first = 0;
        while (first < count && reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(first)]) != pc) ++first;
        // The unwinder did not report the faulting address. The record then begins with that
        // address, if known, followed by every frame, the handler's own included, rather than
        // losing the stack.
        if (first == count) {
            first = 0;
            if (pc != 0) write_frame(out, pc);
        }
        for (int i = first; i < count; ++i) write_frame(out, reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)]));
    }
    ::close(fd);
}

void on_fatal_signal(int signal_number, siginfo_t*, void* context) {
    const int saved_errno = errno;
    // `exchange` returns the old value, so exactly one caller sees false. Another crashing thread,
    // or a different fatal signal raised while the record is being written, takes the waiting
    // branch instead.
    if (g_handling.exchange(true)) {
        ::nanosleep(&kSecondCrashWait, nullptr);
    } else if (g_records_wanted.load() && CRASH_REPORTING_ACTIVE.load() && !g_already_reported.load()) {
        write_record(signal_number, context);
    }
    // The default action follows once the handler returns: the process ends as it would have.
    struct sigaction default_action {};
    // The signal is blocked while its own handler runs, so `raise` leaves it pending until the
    // return. The default action has to be in place by then, or this handler would be entered
    // again.
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
    errno = saved_errno;
}

// ---- reading records at the next start -------------------------------------------------------

const FatalSignal* fatal_signal(int number) {
    for (const auto& signal : kFatalSignals) {
        if (signal.number == number) return &signal;
    }
    return nullptr;
}

struct Record {
    std::string release;
    // Zero is not in the signal table, so a record without a signal line is refused at the end of
    // `parse_record`.
    int signal = 0;
    std::string thread;
    std::int64_t time = 0;
    std::vector<ReportFrame> frames;
};

std::optional<std::uint64_t> parse_number(std::string_view text, int base = 10) {
    if (base == 16) {
        if (!text.starts_with("0x")) return std::nullopt;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text has to be digits: "12x" stops early and is refused, as is an empty text.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "frame <offset> <build id> <file name>", or "frame - - <unknown>".
std::optional<ReportFrame> parse_frame(std::string_view rest) {
    // Only the first two spaces separate fields, so a file name may contain spaces. In "0x1234
    // 3f2a libfoo.so" they are at 6 and 11, and the name starts at 12.
    const auto first = rest.find(' ');
    const auto second = first == std::string_view::npos ? first : rest.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view offset = rest.substr(0, first);
    const std::string_view build_id = rest.substr(first + 1, second - first - 1);
    const std::string_view name = rest.substr(second + 1);
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    if (offset == "-") return ReportFrame{std::string(kUnknownModule), 0, {}};
    auto value = parse_number(offset, 16);
    if (!value) return std::nullopt;
    return ReportFrame{std::string(name), *value, build_id == "-" ? std::string() : std::string(build_id)};
}

// Walks the text line by line and splits each at its first space. Unknown keys are skipped and a
// repeated key keeps its last value, but one malformed number or frame rejects the whole record.
std::optional<Record> parse_record(std::string_view text) {
    Record record;
    bool header = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a line break is still taken; removing the full size then ends the
        // loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!header) {
            if (line != kRecordHeader) return std::nullopt;
            header = true;
            continue;
        }
        const auto space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (key == "release") {
            record.release = value;
        } else if (key == "signal") {
            auto number = parse_number(value);
            if (!number) return std::nullopt;
            record.signal = static_cast<int>(*number);
        } else if (key == "thread") {
            record.thread = value;
        } else if (key == "time") {
            auto seconds = parse_number(value);
            if (!seconds) return std::nullopt;
            record.time = static_cast<std::int64_t>(*seconds);
        } else if (key == "frame") {
            auto frame = parse_frame(value);
            if (!frame) return std::nullopt;
            record.frames.push_back(std::move(*frame));
        }
    }
    if (!header || !fatal_signal(record.signal)) return std::nullopt;
    return record;
}

json event_from_record(const Record& record) {
    // The dereference relies on `parse_record`, which lets through only records whose signal is in
    // the table.
    const FatalSignal& signal = *fatal_signal(record.signal);
    json exception = {
        {"type", signal.name},
        {"value", std::string("the program was ended by ") + std::string(signal.name) + " (" + std::string(signal.meaning) + ")"},
        {"mechanism",
         {{"type", "signalhandler"},
          {"handled", false},
          {"meta", {{"signal", {{"number", signal.number}, {"name", signal.name}}}}}}}};
    json event = {{"level", "fatal"},
                  {"exception", {{"values", json::array({exception})}}},
                  {"extra", {{"thread", record.thread}}},
                  {"timestamp", util::time::format_rfc3339_micros(std::chrono::system_clock::time_point(
                                    std::chrono::seconds(record.time)))}};
    if (!record.release.empty()) event["release"] = record.release;
    attach_stack(event, record.frames);
    return event;
}

// Opens relative to the folder's descriptor and checks the opened file itself, so type and size
// belong to the same file that is read. A symbolic link, a non-regular file or one above the size
// limit yields nothing.
std::optional<std::string> read_record_file(int dir_fd, const char* name) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> content;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= kMaxRecordBytes) {
        std::string text(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // The file may end before the size that was reported; only the bytes actually read are
        // kept.
        text.resize(done);
        content = std::move(text);
    }
    ::close(fd);
    return content;
}

// Accepts "native-crash-4711" but not "native-crash-" or "native-crash-12.tmp". Whatever passes is
// deleted after reading, so the test must not match other files in the folder.
bool is_record_name(std::string_view name) {
    if (!name.starts_with(kNativeCrashFilePrefix)) return false;
    name.remove_prefix(kNativeCrashFilePrefix.size());
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::filesystem::path> native_crash_folder() {
    auto base = platform::local_app_data_dir();
    if (!base) return std::nullopt;
    return *base / "kestrune" / "crashes";
}

void install_native_crash_handler(const std::filesystem::path& folder, bool records_wanted) {
    if (!platform::create_dirs(folder, platform::kSecretDirMode)) return;
    if (!copy_text(folder.string(), g_folder.data(), g_folder.size())) return;
    // A release name that does not fit leaves the buffer empty. The record then has an empty
    // release, and the event is built without one.
    copy_text(release_name(), g_release.data(), g_release.size());
    // The unwinder loads on its first use; that must not happen inside the handler.
    std::array<void*, 1> warm{};
    ::backtrace(warm.data(), static_cast<int>(warm.size()));
    g_modules.take();
    g_records_wanted.store(records_wanted);

    // A thread that overflowed its stack has no room left for the handler; the main thread gets
    // a stack of its own for it.
    stack_t alternate{};
    alternate.ss_sp = g_alt_stack.data();
    alternate.ss_size = g_alt_stack.size();
    ::sigaltstack(&alternate, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK takes effect only in a thread that has an alternate stack; in others the handler
    // runs on the thread's normal stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    // Comes last: from here on the handler can run at any moment and reads the globals filled
    // above.
    for (const auto& signal : kFatalSignals) ::sigaction(signal.number, &action, nullptr);
}

void native_crash_already_reported() { g_already_reported.store(true); }

std::vector<json> take_native_crash_reports(const std::filesystem::path& folder) {
    std::vector<std::pair<std::int64_t, json>> found;
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return {};
    // `closedir` also closes the descriptor it was given, so the listing gets a duplicate and
    // `dir_fd` stays usable for opening and deleting.
    if (DIR* dir = ::fdopendir(::dup(dir_fd))) {
        // The names are collected first, so no file is deleted while the folder is still being
        // listed.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            if (is_record_name(entry->d_name)) names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        for (const auto& name : names) {
            auto text = read_record_file(dir_fd, name.c_str());
            ::unlinkat(dir_fd, name.c_str(), 0);
            if (!text) continue;
            if (auto record = parse_record(*text)) found.emplace_back(record->time, event_from_record(*record));
        }
    }
    ::close(dir_fd);
    // Times are whole seconds; records of the same second keep the order in which the folder
    // listed them.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<json> events;
    for (auto& [time, event] : found) events.push_back(std::move(event));
    return events;
}

}  // namespace kestrune::services::crash_report
