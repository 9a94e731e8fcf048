#include "db/log_sync.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/connection.hpp"
#include "logging/log.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kLogSyncTarget = "kestrune_lib::db::log_sync";
constexpr std::string_view kSyncedCommits[] = {"PRAGMA synchronous = FULL;", "PRAGMA synchronous = EXTRA;"};
constexpr std::int64_t kFullSync = 2;

}  // namespace

std::optional<UnsyncedCommits> UnsyncedCommits::begin(Connection& connection) {
    const std::string file = connection.main_file_name();
    if (file.empty()) return std::nullopt;
    auto mode = connection.query_value("PRAGMA journal_mode");
    if (!mode || !*mode || std::get_if<std::string>(&**mode) == nullptr || std::get<std::string>(**mode) != "wal") {
        return std::nullopt;
    }
    auto level = connection.query_value("PRAGMA synchronous");
    if (!level || !*level || std::get_if<std::int64_t>(&**level) == nullptr) return std::nullopt;
    const std::int64_t value = std::get<std::int64_t>(**level);
    if (value != kFullSync && value != kFullSync + 1) return std::nullopt;
    if (!connection.execute_batch("PRAGMA synchronous = NORMAL;")) return std::nullopt;
    return UnsyncedCommits(&connection, file + "-wal", kSyncedCommits[value - kFullSync]);
}

UnsyncedCommits::UnsyncedCommits(Connection* connection, std::string log, std::string_view setting)
    : connection_(connection), log_(std::move(log)), setting_(setting) {}

UnsyncedCommits::UnsyncedCommits(UnsyncedCommits&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), log_(std::move(other.log_)), setting_(other.setting_) {}

UnsyncedCommits::~UnsyncedCommits() {
    if (!connection_) return;
    if (auto restored = connection_->execute_batch(setting_); !restored) {
        logging::error(kLogSyncTarget, "the connection's sync setting was not put back",
                       {{"error", restored.error().to_string()}});
    }
}

Result<void> sync_log_file(const std::string& log) {
    int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(core::IoError::from_errno(errno, "opening the database log to sync it: " + log));
    int rc = 0;
    do {
        rc = ::fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return fail(core::IoError::from_errno(err, "syncing the database log: " + log));
    return {};
}

// Through a descriptor of its own, as the sync above: SQLite takes no record lock on the log
// file (its locks are on the shared-memory file), so closing one drops none of the program's.
void start_log_write_back(const std::string& log) {
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // The whole file: the kernel looks only at its pages still to be written, wherever the log
    // started over.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

namespace {

constexpr std::string_view kUnixFileSystems = "unix";

// SQLite's unix file object begins with its methods, its file system and its lock record, then the
// descriptor; the layout is SQLite's own and not published, so the descriptor is taken only when
// that file system is the connection's and the descriptor is open on the connection's file.
struct UnixFileHead {
    const sqlite3_io_methods* methods;
    sqlite3_vfs* vfs;
    void* inode;
    int fd;
};

// Best effort: whatever a step leaves unwritten, the sync after it writes. Two steps are under way
// at a time, so that the disk always has the next one while the one before completes. A file of
// more than `kMaxWriteBackSteps` steps takes longer ones: each step is a look through the file's
// cache, and a large file's copied pages lie further apart.
void write_back_in_steps(int fd, const std::function<bool()>& hurry) {
    struct stat file{};
    if (::fstat(fd, &file) != 0) return;
    constexpr off_t kPageBytes = 4096;
    const off_t spread = (file.st_size / kMaxWriteBackSteps + kPageBytes - 1) / kPageBytes * kPageBytes;
    const off_t step = std::max<off_t>(kWriteBackStepBytes, spread);
    for (off_t at = 0; at < file.st_size; at += step) {
        if (hurry && hurry()) return;
        if (::sync_file_range(fd, at, step, SYNC_FILE_RANGE_WRITE) != 0) return;
        if (at == 0) continue;
        if (::sync_file_range(fd, at - step, step, SYNC_FILE_RANGE_WAIT_AFTER) != 0) return;
    }
}

}  // namespace

std::optional<int> database_file_descriptor(Connection& connection) {
    sqlite3_file* file = nullptr;
    sqlite3_vfs* vfs = nullptr;
    if (sqlite3_file_control(connection.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr ||
        sqlite3_file_control(connection.raw(), "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs == nullptr ||
        !std::string_view(vfs->zName).starts_with(kUnixFileSystems) ||
        vfs->szOsFile < static_cast<int>(sizeof(UnixFileHead))) {
        return std::nullopt;
    }
    UnixFileHead head{};
    std::memcpy(&head, file, sizeof head);
    if (head.vfs != vfs || head.fd < 0) return std::nullopt;
    struct stat opened{};
    struct stat named{};
    if (::fstat(head.fd, &opened) != 0 || ::stat(connection.main_file_name().c_str(), &named) != 0) return std::nullopt;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return std::nullopt;
    return head.fd;
}

// Through the connection's own descriptor: a descriptor of our own on the database file, closed,
// would drop every lock this process holds on that file (POSIX record locks belong to the process
// and the file, not the descriptor). Without the program's lock, another process's connection
// could take the file as its last user and delete the log that the program's commits still go to.
Result<void> sync_database_file(Connection& connection, const std::function<bool()>& hurry) {
    sqlite3_file* file = nullptr;
    const int found = sqlite3_file_control(connection.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file);
    if (found != SQLITE_OK || file == nullptr || file->pMethods == nullptr) {
        return fail(DbError{SQLITE_MISUSE, SQLITE_MISUSE,
                            fmt::format("the database file to sync is not open: {}", connection.main_file_name())});
    }
    if (const auto fd = database_file_descriptor(connection)) write_back_in_steps(*fd, hurry);
    if (const int rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL); rc != SQLITE_OK) {
        return fail(DbError{rc & 0xff, rc,
                            fmt::format("syncing the database file {}: {}", connection.main_file_name(), sqlite3_errstr(rc))});
    }
    return {};
}

}  // namespace kestrune::db
