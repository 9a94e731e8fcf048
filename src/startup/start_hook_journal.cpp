#include "startup/start_hook_journal.hpp"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <map>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "api/local_token.hpp"
#include "logging/log.hpp"
#include "platform/fs.hpp"

namespace kestrune::startup {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::startup";
constexpr std::string_view kMagic = "KSTHQ01\n";
constexpr std::size_t kCountBytes = 8;
constexpr std::uint64_t kHeaderBytes = kMagic.size() + kCountBytes;
constexpr std::string_view kUnreadableSuffix = ".unreadable";
constexpr char kCallRecord = 'C';
constexpr char kRefusalRecord = 'R';

bool is_token_header(std::string_view name) {
    return name.size() == api::kLocalTokenHeader.size() &&
           ::strncasecmp(name.data(), api::kLocalTokenHeader.data(), name.size()) == 0;
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::string count_bytes(std::uint64_t value) {
    std::string out;
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
    return out;
}

void put_text(std::string& out, std::string_view text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Reads the parts of one record from the file's bytes; none when they run out first.
class RecordReader {
public:
    RecordReader(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {}

    std::optional<std::uint32_t> u32() {
        if (bytes_.size() - at_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
        at_ += 4;
        return value;
    }

    std::optional<std::string> text() {
        auto size = u32();
        if (!size || bytes_.size() - at_ < *size) return std::nullopt;
        std::string out(bytes_.substr(at_, *size));
        at_ += *size;
        return out;
    }

    std::size_t at() const { return at_; }

private:
    std::string_view bytes_;
    std::size_t at_;
};

std::string head_record(const net::HttpRequest& head) {
    std::string out;
    put_text(out, head.method);
    put_text(out, head.target);
    put_text(out, head.path);
    put_text(out, head.query);
    put_u32(out, head.version);
    std::uint32_t kept = 0;
    for (const auto& [name, value] : head.headers.entries()) kept += !is_token_header(name);
    put_u32(out, kept);
    for (const auto& [name, value] : head.headers.entries()) {
        if (is_token_header(name)) continue;
        put_text(out, name);
        put_text(out, value);
    }
    return out;
}

std::optional<net::HttpRequest> read_head(std::string_view bytes) {
    RecordReader reader(bytes, 0);
    net::HttpRequest head;
    auto method = reader.text(), target = reader.text(), path = reader.text(), query = reader.text();
    auto version = reader.u32();
    auto fields = reader.u32();
    if (!method || !target || !path || !query || !version || !fields) return std::nullopt;
    head.method = std::move(*method);
    head.target = std::move(*target);
    head.path = std::move(*path);
    head.query = std::move(*query);
    head.version = *version;
    for (std::uint32_t i = 0; i < *fields; ++i) {
        auto name = reader.text(), value = reader.text();
        if (!name || !value) return std::nullopt;
        head.headers.add(std::move(*name), std::move(*value));
    }
    if (reader.at() != bytes.size()) return std::nullopt;
    return head;
}

Result<void> write_at(int fd, std::string_view bytes, std::uint64_t offset, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(core::IoError::from_errno(errno, fmt::format("cannot write {}", path.string())));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

int open_file(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

StartHookJournal::StartHookJournal(std::filesystem::path path, int fd, std::uint64_t passed, std::uint64_t end)
    : path_(std::move(path)), fd_(fd), passed_(passed), end_(end) {}

StartHookJournal::~StartHookJournal() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// What a file of this kind holds: its records read up to the first cut one.
struct ReadFile {
    std::uint64_t passed = 0;                  // as its header counts
    std::uint64_t calls = 0;                   // whole call records, passed on or not
    std::uint64_t end = kHeaderBytes;          // the end of the last whole record
    std::string kept;                          // the file written anew: the calls still to pass on
    std::vector<JournaledHook> carried;        // those calls
    std::vector<JournaledRefusal> refusals;
    std::uint64_t unreadable = 0;
};

// `with_refusals`: the file written anew keeps the refusals too (until a start hands them on).
ReadFile read_records(std::string_view text, bool with_refusals) {
    ReadFile read;
    read.kept = std::string(kMagic) + count_bytes(0);
    if (text.size() < kHeaderBytes) return read;
    for (std::size_t i = 0; i < kCountBytes; ++i) {
        read.passed |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[kMagic.size() + i])) << (8 * i);
    }
    std::map<std::pair<std::string, std::string>, std::uint64_t> refused;
    std::size_t at = kHeaderBytes;
    while (at < text.size()) {
        const char kind = text[at];
        RecordReader reader(text, at + 1);
        auto first = reader.text();
        auto second = first ? reader.text() : std::nullopt;
        if (!second || (kind != kCallRecord && kind != kRefusalRecord)) break;  // cut by a kill: never answered
        const std::string_view record = text.substr(at, reader.at() - at);
        at = reader.at();
        read.end = at;
        if (kind == kRefusalRecord) {
            ++refused[{std::move(*first), std::move(*second)}];
            if (with_refusals) read.kept.append(record);
            continue;
        }
        if (read.calls++ < read.passed) continue;
        auto head = read_head(*first);
        if (!head) {
            ++read.unreadable;
            continue;
        }
        read.kept.append(record);
        read.carried.push_back(JournaledHook{std::move(*head), std::move(*second)});
    }
    for (auto& [key, count] : refused) read.refusals.push_back({key.first, key.second, count});
    return read;
}

}  // namespace

Result<std::unique_ptr<StartHookJournal>> StartHookJournal::open(const std::filesystem::path& path) {
    if (auto made = platform::create_dirs(path.parent_path()); !made) return fail(made.error());
    auto bytes = platform::read_file(path);
    std::string text = bytes ? std::move(*bytes) : std::string();
    const bool ours = text.size() >= kHeaderBytes && std::string_view(text).substr(0, kMagic.size()) == kMagic;
    if (!text.empty() && !ours) {
        const auto aside = path.string() + std::string(kUnreadableSuffix);
        logging::error(kTarget, "the hook calls kept by the last start cannot be read; the file is set aside",
                       {{"path", path.string()}, {"set_aside", aside}, {"bytes", text.size()}});
        if (std::rename(path.c_str(), aside.c_str()) != 0) std::filesystem::remove(path);
        text.clear();
    }
    std::unique_ptr<StartHookJournal> journal(new StartHookJournal(path, -1, 0, kHeaderBytes));
    ReadFile read = read_records(text, true);
    journal->carried_ = std::move(read.carried);
    journal->refusals_ = std::move(read.refusals);
    journal->unreadable_ = read.unreadable;
    if (read.unreadable > 0) {
        logging::error(kTarget, "hook calls kept by the last start cannot be read and are not recorded",
                       {{"calls", read.unreadable}, {"path", path.string()}});
    }
    if (auto written = platform::write_file_atomic(path, read.kept); written) {
        journal->end_ = read.kept.size();
    } else if (text.empty()) {
        return fail(written.error());
    } else {
        // No room for the file written anew: the old one serves as it is.
        logging::warn(kTarget, "the start's queue file could not be written anew; it is written on as it is",
                      {{"path", path.string()}, {"error", written.error().to_string()}});
        journal->passed_ = std::min(read.passed, read.calls);
        journal->end_ = read.end;
    }
    if (auto reopened = journal->reopen(); !reopened) return fail(reopened.error());
    return journal;
}

Result<void> StartHookJournal::reopen() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = open_file(path_);
    if (fd_ < 0) return fail(core::IoError::from_errno(errno, fmt::format("cannot open {}", path_.string())));
    if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
        return fail(core::IoError::from_errno(errno, fmt::format("cannot cut {}", path_.string())));
    }
    return {};
}

Result<void> StartHookJournal::forget_refusals() {
    auto bytes = platform::read_file(path_);
    if (!bytes) return fail(bytes.error());
    ReadFile read = read_records(*bytes, false);
    if (read.refusals.empty()) return {};
    if (auto written = platform::write_file_atomic(path_, read.kept); !written) return written;
    passed_ = 0;
    end_ = read.kept.size();
    return reopen();
}

std::vector<JournaledHook> StartHookJournal::take_carried() { return std::move(carried_); }

std::vector<JournaledRefusal> StartHookJournal::take_refusals() { return std::move(refusals_); }

Result<void> StartHookJournal::append_record(const std::string& record) {
    if (fd_ < 0) return fail(core::IoError::from_errno(EBADF, fmt::format("{} is closed", path_.string())));
    if (auto written = write_at(fd_, record, end_, path_); !written) {
        // Nothing half written stays for the next start to misread.
        if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
            logging::warn(kTarget, "a cut hook call stays at the end of the start's queue file",
                          {{"path", path_.string()}, {"error", std::strerror(errno)}});
        }
        return written;
    }
    end_ += record.size();
    return {};
}

Result<void> StartHookJournal::append(const net::HttpRequest& head, std::string_view body) {
    std::string record(1, kCallRecord);
    put_text(record, head_record(head));
    put_text(record, body);
    return append_record(record);
}

Result<void> StartHookJournal::append_refusal(std::string_view project_id, std::string_view session_id) {
    std::string record(1, kRefusalRecord);
    put_text(record, project_id);
    put_text(record, session_id);
    return append_record(record);
}

Result<void> StartHookJournal::mark_passed() {
    if (fd_ < 0) return fail(core::IoError::from_errno(EBADF, fmt::format("{} is closed", path_.string())));
    if (auto written = write_at(fd_, count_bytes(passed_ + 1), kMagic.size(), path_); !written) return written;
    ++passed_;
    return {};
}

void StartHookJournal::remove() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace kestrune::startup
