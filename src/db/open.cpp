#include "db/open.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "db/clean_exit.hpp"
#include "db/health.hpp"
#include "db/page_resize.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db";
constexpr int kBackupPagesPerStep = 100;
constexpr mode_t kDbFileMode = 0600;

bool metadata_readable(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The file name without its last extension (a leading dot starts no extension); none when the
// path names no file or the stem is not UTF-8.
std::optional<std::string> usable_stem(const std::filesystem::path& path) {
    std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::string stem = name.stem().string();
    if (stem.empty() || !util::text::is_valid_utf8(stem)) return std::nullopt;
    return stem;
}

bool has_parent(const std::filesystem::path& path) { return path.has_relative_path(); }

std::filesystem::path listing_folder(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

std::string backup_extension(const std::filesystem::path& path) {
    std::string ext = path.filename().extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    if (ext.empty() || !util::text::is_valid_utf8(ext)) return "db";
    return ext;
}

std::int64_t unix_millis_now() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : ms;
}

struct BackupEntry {
    std::filesystem::path path;
    std::chrono::nanoseconds mtime;
};

// SQLite's files beside a database: an interrupted copy leaves its rollback journal.
constexpr std::string_view kJournalSuffix = "-journal";
constexpr std::string_view kSideFileSuffixes[] = {kJournalSuffix, "-wal", "-shm"};

bool is_side_file(std::string_view name) {
    return std::any_of(std::begin(kSideFileSuffixes), std::end(kSideFileSuffixes),
                       [&](std::string_view suffix) { return name.ends_with(suffix); });
}

// "<stem>.partial-backup-<pid>-": the working name of a copy under way in process <pid>; it takes
// the backup's name only once complete, so a copy cut short never passes for a backup.
std::string working_prefix(const std::string& stem) { return stem + ".partial-backup-"; }

// The folder's entries as (path, name) for the names that are UTF-8 text; none when it cannot be listed.
std::optional<std::vector<std::pair<std::filesystem::path, std::string>>> folder_entries(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::directory_iterator it(listing_folder(path), ec);
    if (ec) return std::nullopt;
    std::vector<std::pair<std::filesystem::path, std::string>> entries;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (util::text::is_valid_utf8(name)) entries.emplace_back(it->path(), std::move(name));
    }
    return entries;
}

// The database's complete backups in listing order: regular files (links followed) named
// "<stem>.backup-v…" that hold something and have no journal beside them (a copy that was cut
// short); SQLite's own side files are none.
std::optional<std::vector<BackupEntry>> list_backups(const std::filesystem::path& path) {
    if (!has_parent(path)) return std::nullopt;
    auto stem = usable_stem(path);
    if (!stem) return std::nullopt;
    const std::string prefix = *stem + ".backup-v";
    auto listed = folder_entries(path);
    if (!listed) return std::nullopt;
    std::vector<BackupEntry> entries;
    for (const auto& [entry, name] : *listed) {
        if (!name.starts_with(prefix) || is_side_file(name)) continue;
        struct stat st {};
        if (::stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
        if (metadata_readable(entry.string() + std::string(kJournalSuffix))) continue;
        auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
        entries.push_back({entry, mtime});
    }
    return entries;
}

bool process_gone(pid_t pid) { return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

// The process a working name belongs to ("<prefix><pid>-…"); 0 when it names none.
pid_t working_owner(std::string_view rest) {
    pid_t pid = 0;
    std::size_t digits = 0;
    for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
        if (pid > (std::numeric_limits<pid_t>::max() - 9) / 10) return 0;
        pid = pid * 10 + (rest[digits] - '0');
    }
    return digits > 0 && digits < rest.size() && rest[digits] == '-' ? pid : 0;
}

// What copies cut short by a kill left beside the database: working files of runs that have
// ended, and, from copies made straight under the backup's name, an empty "backup" or one with
// its journal beside it, with that journal. A copy under way in a live run is left alone.
void remove_backup_leftovers(const std::filesystem::path& path, std::string_view label) {
    if (!has_parent(path)) return;
    auto stem = usable_stem(path);
    if (!stem) return;
    auto listed = folder_entries(path);
    if (!listed) return;
    const std::string working = working_prefix(*stem);
    const std::string prefix = *stem + ".backup-v";
    for (const auto& [entry, name] : *listed) {
        bool leftover = false;
        if (name.starts_with(working)) {
            leftover = process_gone(working_owner(std::string_view(name).substr(working.size())));
        } else if (name.starts_with(prefix)) {
            struct stat st {};
            if (name.ends_with(kJournalSuffix)) {
                leftover = true;
            } else if (!is_side_file(name) && ::stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                leftover = st.st_size == 0 || metadata_readable(entry.string() + std::string(kJournalSuffix));
            }
        }
        if (!leftover) continue;
        std::error_code failed;
        if (std::filesystem::remove(entry, failed)) {
            logging::info(kTarget, "removed what an interrupted backup left", {{"database", label}, {"file", entry.string()}});
        }
    }
}

// Opens a file read-only for copying or probing: no busy timeout, no pragma, nothing created.
Result<Connection> open_read_only(const std::filesystem::path& path) {
    OpenOptions options;
    options.create = false;
    options.read_only = true;
    options.busy_timeout_ms = 0;
    options.wal = false;
    options.foreign_keys = false;
    return Connection::open(path, options);
}

// Copies `source` into the fresh file at `target`; on failure the caller removes `target`.
// A busy or locked source is not waited for: the copy fails at once.
std::optional<std::string> copy_with_backup_api(Connection& source, const std::filesystem::path& target) {
    sqlite3* dest = nullptr;
    int rc = sqlite3_open_v2(target.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc);
        sqlite3_close_v2(dest);
        return message;
    }
    sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source.raw(), "main");
    if (!backup) {
        std::string message = sqlite3_errmsg(dest);
        sqlite3_close_v2(dest);
        return message;
    }
    std::optional<std::string> failure;
    for (;;) {
        rc = sqlite3_backup_step(backup, kBackupPagesPerStep);
        if (rc == SQLITE_OK) continue;
        if (rc != SQLITE_DONE) failure = sqlite3_errstr(rc);
        break;
    }
    rc = sqlite3_backup_finish(backup);
    if (!failure && rc != SQLITE_OK) failure = sqlite3_errmsg(dest);
    if (sqlite3_close_v2(dest) != SQLITE_OK && !failure) failure = "could not close the backup file";
    return failure;
}

void forget_resize_backup(const std::filesystem::path& backup, std::string_view label) {
    std::error_code failed;
    std::filesystem::remove(backup, failed);
    if (failed) {
        logging::warn(kTarget, "the resized file's backup could not be removed",
                      {{"database", label}, {"backup", backup.string()}, {"error", failed.message()}});
        return;
    }
    logging::info(kTarget, "the resized file opened and passed its check; its backup is removed",
                  {{"database", label}, {"backup", backup.string()}});
}

// What a database file's header says of it: its page size and its user_version.
struct DbFileHeader {
    std::int64_t page_bytes = 0;
    std::int64_t user_version = 0;
};

// Read straight from the first 100 bytes, for files no connection of the program holds (a
// connection opened on a backup in WAL mode could leave side files beside it); none when the file
// is shorter or no database.
std::optional<DbFileHeader> read_db_file_header(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    unsigned char header[100];
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    static constexpr char kMagic[] = "SQLite format 3";  // with its terminating zero, as the file has it
    if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0) return std::nullopt;
    const auto big_endian = [&](std::size_t at, std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | header[at + i];
        return value;
    };
    const std::uint32_t page = big_endian(16, 2);
    return DbFileHeader{page == 1 ? 65536 : static_cast<std::int64_t>(page),
                        static_cast<std::int32_t>(big_endian(60, 4))};
}

// The backups conversions made of this file that have served: its own version in other pages
// than the file now has. A conversion lets its backup go once the new file has opened and passed
// its check; a start cut off after the new file took the original's place but before that check
// left it, and this open's check is the one it waited for. A pre-migration backup holds an older
// version than the file and stays.
void forget_resize_backups(const std::filesystem::path& path, std::int64_t file_page_bytes, std::int64_t version,
                           std::string_view label) {
    for (const auto& entry : list_backups(path).value_or(std::vector<BackupEntry>{})) {
        const auto header = read_db_file_header(entry.path);
        if (!header || header->user_version != version || header->page_bytes == file_page_bytes) continue;
        forget_resize_backup(entry.path, label);
    }
}

// Set before the first write, which fixes it for the file's life (the runner's journal mode
// already writes the first page).
Result<void> size_new_file_pages(Connection& connection, int page_bytes) {
    if (page_bytes <= 0) return {};
    auto pages = connection.query_value("PRAGMA page_count");
    if (!pages) return fail(std::move(pages.error()));
    if (!*pages || !std::holds_alternative<std::int64_t>(**pages) || std::get<std::int64_t>(**pages) != 0) return {};
    // PRAGMA arguments cannot be bound; the value is an integer, never text.
    return connection.execute_batch(fmt::format("PRAGMA page_size = {};", page_bytes));
}

}  // namespace

Result<Connection> open_snapshot_reader(const std::filesystem::path& database_file) {
    OpenOptions options;
    options.create = false;
    options.read_only = true;
    options.uri = true;
    options.busy_timeout_ms = 5000;
    // The file's journal mode (WAL) is the main connection's to set; a reader only follows it.
    options.wal = false;
    options.foreign_keys = false;
    options.query_only = true;
    return Connection::open(database_file, options);
}

Result<void> begin_fixed_read(Connection& reader) {
    if (auto begun = reader.execute_batch("BEGIN"); !begun) return fail(std::move(begun.error()));
    // A deferred BEGIN reads nothing yet; the schema's first page is the cheapest read there is.
    if (auto seen = reader.query_value("SELECT 1 FROM sqlite_schema LIMIT 1"); !seen) {
        (void)reader.execute_batch("ROLLBACK");
        return fail(std::move(seen.error()));
    }
    return {};
}

Result<Connection> open_checkpointer(const std::filesystem::path& database_file) {
    OpenOptions options;
    options.create = false;
    options.uri = true;
    options.busy_timeout_ms = 5000;
    options.wal = false;
    options.foreign_keys = false;
    return Connection::open(database_file, options);
}

std::uint32_t db_file_user_version(const std::filesystem::path& path) {
    if (!metadata_readable(path)) return 0;
    auto connection = open_read_only(path);
    if (!connection) return 0;
    auto version = connection->user_version();
    if (!version || *version < 0) return 0;
    return static_cast<std::uint32_t>(*version);
}

namespace {

struct BackupName {
    std::string stem;
    std::string name;  // "<stem>.backup-v<version>-<unix ms>.<ext>"
};

Result<BackupName> backup_name(const std::filesystem::path& path, std::uint32_t version) {
    if (!metadata_readable(path)) {
        return fail(AppError::other(fmt::format("cannot back up missing database: {}", path.string())));
    }
    if (!has_parent(path)) {
        return fail(AppError::other(fmt::format("database path has no parent directory: {}", path.string())));
    }
    auto stem = usable_stem(path);
    if (!stem) return fail(AppError::other(fmt::format("database path has no filename stem: {}", path.string())));
    std::string name = fmt::format("{}.backup-v{}-{}.{}", *stem, version, unix_millis_now(), backup_extension(path));
    return BackupName{std::move(*stem), std::move(name)};
}

}  // namespace

Result<std::filesystem::path> link_db_backup(const std::filesystem::path& path, std::uint32_t version) {
    auto named = backup_name(path, version);
    if (!named) return fail(std::move(named.error()));
    const std::filesystem::path target = path.parent_path() / named->name;
    // A backup that is this very file under another name was linked by a try that was killed
    // before it replaced the file: this try's link takes its place.
    struct stat file {};
    if (::stat(path.c_str(), &file) == 0) {
        for (const auto& entry : list_backups(path).value_or(std::vector<BackupEntry>{})) {
            struct stat st {};
            if (::stat(entry.path.c_str(), &st) != 0 || st.st_ino != file.st_ino || st.st_dev != file.st_dev) continue;
            std::error_code ignored;
            std::filesystem::remove(entry.path, ignored);
        }
    }
    if (::link(path.c_str(), target.c_str()) != 0) {
        return fail(AppError::other(fmt::format("backup: cannot link {} as {}: {}", path.string(), target.string(),
                                                std::strerror(errno))));
    }
    prune_db_backups(path, kBackupsKept);
    return target;
}

Result<std::filesystem::path> backup_db_file(const std::filesystem::path& path, std::uint32_t version) {
    auto named = backup_name(path, version);
    if (!named) return fail(std::move(named.error()));
    const std::string& name = named->name;
    const std::filesystem::path target = path.parent_path() / name;
    // Copied under a working name and renamed once complete: a kill mid-copy leaves no "backup".
    const std::filesystem::path working = path.parent_path() / fmt::format("{}{}-{}", working_prefix(named->stem), ::getpid(), name);
    const auto discard_working = [&working] {
        std::error_code ignored;
        std::filesystem::remove(working, ignored);
        // SQLite may have left a rollback journal beside the partial copy.
        std::filesystem::remove(working.string() + std::string(kJournalSuffix), ignored);
    };

    auto source = open_read_only(path);  // closed when this function returns
    if (!source) {
        return fail(AppError::other(
            fmt::format("backup: open source for read failed: {}: {}", path.string(), source.error().payload_text())));
    }

    // The copy is a secret like its source: the file exists with its final mode before any byte is
    // written, and only a file made here is ever removed on failure.
    int fd = ::open(working.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kDbFileMode);
    if (fd < 0) {
        return fail(AppError::other(fmt::format("backup: sqlite backup API failed: cannot create {}: {}",
                                                working.string(), std::strerror(errno))));
    }
    (void)::fchmod(fd, kDbFileMode);
    ::close(fd);

    if (auto failure = copy_with_backup_api(*source, working)) {
        discard_working();
        return fail(AppError::other(fmt::format("backup: sqlite backup API failed: {}", *failure)));
    }
    if (::rename(working.c_str(), target.c_str()) != 0) {
        const int err = errno;
        discard_working();
        return fail(AppError::other(
            fmt::format("backup: the complete copy could not be named {}: {}", target.string(), std::strerror(err))));
    }
    prune_db_backups(path, kBackupsKept);
    return target;
}

void prune_db_backups(const std::filesystem::path& path, std::size_t keep) {
    auto entries = list_backups(path);
    if (!entries || entries->size() <= keep) return;
    std::stable_sort(entries->begin(), entries->end(),
                     [](const BackupEntry& a, const BackupEntry& b) { return a.mtime > b.mtime; });
    for (std::size_t i = keep; i < entries->size(); ++i) {
        std::error_code ignored;
        std::filesystem::remove((*entries)[i].path, ignored);
    }
}

std::optional<std::filesystem::path> latest_db_backup(const std::filesystem::path& path) {
    auto entries = list_backups(path);
    if (!entries || entries->empty()) return std::nullopt;
    const BackupEntry* newest = &entries->front();
    for (const auto& entry : *entries) {
        if (entry.mtime > newest->mtime) newest = &entry;
    }
    return newest->path;
}

void backup_before_migration(const std::filesystem::path& path, std::int64_t target_version, std::string_view label) {
    remove_backup_leftovers(path, label);
    const std::uint32_t old_version = db_file_user_version(path);
    // A new file has nothing to keep; a current or newer file is not about to be migrated.
    if (old_version == 0 || static_cast<std::int64_t>(old_version) >= target_version) return;
    auto backup = backup_db_file(path, old_version);
    if (backup) {
        logging::info(kTarget, "pre-migration backup created",
                      {{"database", label},
                       {"old_version", old_version},
                       {"latest_version", target_version},
                       {"backup", backup->string()}});
    } else {
        logging::warn(kTarget, "pre-migration backup failed; proceeding without backup",
                      {{"database", label}, {"old_version", old_version}, {"error", backup.error().to_string()}});
    }
}

Result<Connection> open_database(const std::filesystem::path& path, const DatabaseSpec& spec) {
    // Read before anything of this open touches the file, and gone before anything writes it.
    const bool closed_cleanly = take_clean_exit_mark(path);
    // A file made with other pages than new files get is copied into them before it is opened
    // (its original kept as a backup); it then needs no second whole check.
    const PageResize resized = spec.resize_pages ? resize_pages(path, spec.new_file_page_bytes, spec.label,
                                                                closed_cleanly ? HealthCheckDepth::Structure
                                                                               : HealthCheckDepth::Full)
                                                 : PageResize::Unneeded;
    // The original a resize kept is the file as it was before this open, named as a pre-migration
    // backup of its version is.
    if (resized != PageResize::Resized) backup_before_migration(path, spec.schema_version, spec.label);

    Result<Connection> opened = [&]() -> Result<Connection> {
        const std::string& native = path.native();
        if (native.find('\0') != std::string::npos || !util::text::is_valid_utf8(native)) {
            return fail(DbError{SQLITE_CANTOPEN, SQLITE_CANTOPEN,
                                fmt::format("database path is not valid UTF-8 text: {:?}", native)});
        }
        // Journal mode and foreign keys are the schema runner's first statements: a file that is
        // not a database then fails there, with the runner's error, not as a failed open.
        OpenOptions options;
        options.busy_timeout_ms = kDbBusyTimeoutMs;
        options.file_mode = kDbFileMode;
        options.wal = false;
        options.foreign_keys = false;
        return Connection::open(path, options);
    }();
    if (!opened) {
        logging::error(kTarget, "database connection failed",
                       {{"database", spec.label}, {"error", opened.error().payload_text()}});
        return opened;
    }
    Connection& connection = *opened;
    if (auto sized = size_new_file_pages(connection, spec.new_file_page_bytes); !sized) return std::unexpected(sized.error());

    auto before = connection.user_version();
    const std::int64_t version_before = before ? *before : 0;

    if (spec.migrate) {
        if (auto migrated = spec.migrate(connection); !migrated) return std::unexpected(migrated.error());
    }

    // The program's connections live as long as it runs and every write holds the lock: a small
    // page cache re-reads a large ledger's index pages on every write, and a savepoint's statement
    // journal past 64 KiB becomes a temporary file written page by page; both cost the holder time
    // that every other writer waits for.
    if (auto tuned = connection.execute_batch(kLongLivedPageCache); !tuned) return std::unexpected(tuned.error());
    if (auto tuned = connection.execute_batch("PRAGMA temp_store = MEMORY;"); !tuned) return std::unexpected(tuned.error());

    const auto depth =
        closed_cleanly || resized == PageResize::Resized ? HealthCheckDepth::Structure : HealthCheckDepth::Full;
    if (auto healthy = check_db_health(connection, spec.label, path, depth); !healthy) {
        // The file must not claim a schema that was never shown to be sound.
        (void)connection.set_user_version(version_before);
        return std::unexpected(healthy.error());
    }

    // The original a resize kept has served once the new file opened and passed its check, at this
    // start or at the next one when this start is cut off first; one that is also the file's
    // pre-migration backup stays, as every such backup does.
    if (spec.resize_pages && version_before >= spec.schema_version) {
        if (auto pages = connection.page_size()) forget_resize_backups(path, *pages, version_before, spec.label);
    }

    if (spec.after_open) spec.after_open(connection);

    logging::info(kTarget, "database connection opened", {{"database", spec.label}, {"path", path.string()}});
    return opened;
}

}  // namespace kestrune::db
