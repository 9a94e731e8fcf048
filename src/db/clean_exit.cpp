/*
 * Leaves a mark beside the database once its write-ahead log is folded back, and tells a later
 * start whether the file is still the one marked. record_clean_exit checkpoints, checks the log on
 * disk and stores the file's stat data; take_clean_exit_mark uses up the mark and compares. A
 * write to the database file after the mark is recorded makes it fail to match, so recording
 * belongs after the last write.
 */
#include "db/clean_exit.hpp"

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "db/busy_wait_off.hpp"
#include "db/connection.hpp"
#include "platform/fs.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kMarkSuffix = "-clean-exit";
constexpr std::string_view kWalSuffix = "-wal";
// The mark's first word: a mark of another form never holds.
constexpr std::string_view kMarkForm = "kestrune-clean-exit-1";

// What the mark records of the file: everything a write, a copy or a replacement changes.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_s = 0;
    std::int64_t modified_ns = 0;
    // Unlike the modification time, the change time cannot be set back by a copy that preserves
    // times.
    std::int64_t changed_s = 0;
    std::int64_t changed_ns = 0;
    // Compares every field, so a new one must also go into mark_text and read_mark, in the same
    // position in both.
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size),  st.st_mtim.tv_sec,
                        st.st_mtim.tv_nsec,                     st.st_ctim.tv_sec,
                        st.st_ctim.tv_nsec};
}

std::string mark_text(const FileIdentity& id) {
    return fmt::format("{} {} {} {} {} {} {} {}\n", kMarkForm, id.device, id.inode, id.size, id.modified_s,
                       id.modified_ns, id.changed_s, id.changed_ns);
}

std::optional<FileIdentity> read_mark(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string form;
    FileIdentity id;
    if (!(in >> form >> id.device >> id.inode >> id.size >> id.modified_s >> id.modified_ns >> id.changed_s >>
          id.changed_ns) ||
        form != kMarkForm) {
        return std::nullopt;
    }
    std::string rest;
    // A further word means another layout, so the mark is refused.
    if (in >> rest) return std::nullopt;
    return id;
}

// Appends to the full name, as SQLite does for its log: "a.db" gives "a.db-wal".
std::filesystem::path with_suffix(const std::filesystem::path& file, std::string_view suffix) {
    return std::filesystem::path(file.string() + std::string(suffix));
}

// Absent, or holding no frame.
bool log_is_empty(const std::filesystem::path& database_file) {
    struct stat st {};
    const auto wal = with_suffix(database_file, kWalSuffix);
    // Only a missing file counts as empty; after another error, such as denied access, the log's
    // state is unknown and the answer is false.
    if (::stat(wal.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_size == 0;
}

}  // namespace

std::filesystem::path clean_exit_mark_path(const std::filesystem::path& database_file) {
    return with_suffix(database_file, kMarkSuffix);
}

Result<void> record_clean_exit(Connection& connection) {
    const std::filesystem::path file = connection.main_file_name();
    if (file.empty()) return fail(AppError::invalid("clean exit mark: the connection has no database file"));
    // Exit does not wait for a request that still reads: without the mark the next start only
    // checks more.
    auto folded = [&]() -> Result<bool> {
        const BusyWaitOff no_wait(connection);
        auto checkpoint = connection.prepare_uncached("PRAGMA wal_checkpoint(TRUNCATE);");
        if (!checkpoint) return fail(checkpoint.error());
        auto row = checkpoint->step();
        if (!row) return fail(row.error());
        // The first column is SQLite's busy flag: 0 when the checkpoint ran through, 1 when it was
        // blocked. Having no row passes here and is left to the log check below.
        return !*row || checkpoint->column_int64(0) == 0;
    }();
    if (!folded) return fail(folded.error());
    if (!*folded || !log_is_empty(file)) {
        return fail(AppError::conflict("clean exit mark: the write-ahead log could not be folded back"));
    }
    // Taken after the checkpoint, which may itself write to the database file and change its size
    // and times.
    auto id = identity_of(file);
    if (!id) return fail(AppError::not_found(fmt::format("clean exit mark: cannot read {}", file.string())));
    return platform::write_file_atomic(clean_exit_mark_path(file), mark_text(*id));
}

bool take_clean_exit_mark(const std::filesystem::path& database_file) {
    const auto mark = clean_exit_mark_path(database_file);
    auto text = platform::read_file(mark);
    if (!text) return false;
    // Removed before it is judged, so a mark serves one start: if this run crashes, the next start
    // finds none. A mark that cannot be removed is not accepted.
    const bool removed = ::unlink(mark.c_str()) == 0;
    if (!removed) return false;
    auto recorded = read_mark(*text);
    if (!recorded) return false;
    auto now = identity_of(database_file);
    // The log is checked as well, because writes still sitting in it leave the database file's own
    // identity unchanged.
    return now && *now == *recorded && log_is_empty(database_file);
}

}  // namespace kestrune::db
