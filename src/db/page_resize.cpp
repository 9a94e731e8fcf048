#include "db/page_resize.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/open.hpp"
#include "db/page_resize_progress.hpp"
#include "logging/log.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db";
constexpr mode_t kCopyMode = 0600;
// Keeps each rowid's share of a table's checksum small enough that the sum of a table of 2^32
// rows cannot overflow a signed 64-bit integer.
constexpr std::int64_t kRowidChecksumModulus = 2147483647;
// The copy's pages are smaller, so its page headers and cell pointers take a little more room
// than the original's; an eighth is well above what they add.
constexpr std::uintmax_t kCopyGrowthDivisor = 8;
// Left free after the copy, for the program's own log and writes once it runs on the new file.
constexpr std::uintmax_t kRoomKeptFree = 64ull * 1024 * 1024;

using Clock = std::chrono::steady_clock;

// What a table holds as far as the copy must match it: its rows, and for a rowid table which
// rowids they have.
struct TableCensus {
    std::string name;
    std::int64_t rows = 0;
    std::int64_t rowid_checksum = 0;
    std::int64_t largest_rowid = 0;
    bool operator==(const TableCensus&) const = default;
};

std::string quoted_identifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + '"';
}

// Every table of the main schema that holds rows of its own (virtual tables keep theirs in their
// shadow tables, which are counted); the schema table is rebuilt by the copy and left out.
Result<std::vector<TableCensus>> take_census(Connection& connection) {
    struct Listed {
        std::string name;
        bool without_rowid;
    };
    std::vector<Listed> tables;
    {
        auto list = connection.prepare_uncached(
            "SELECT name, wr FROM pragma_table_list WHERE schema = 'main' AND type IN ('table', 'shadow') "
            "AND name <> 'sqlite_schema' ORDER BY name");
        if (!list) return fail(std::move(list.error()));
        for (;;) {
            auto row = list->step();
            if (!row) return fail(std::move(row.error()));
            if (!*row) break;
            tables.push_back({list->column_text(0), list->column_int64(1) != 0});
        }
    }
    std::vector<TableCensus> census;
    for (const auto& table : tables) {
        // The names come from the file's own schema and are quoted; nothing from outside reaches here.
        const std::string sql =
            table.without_rowid
                ? fmt::format("SELECT count(*), 0, 0 FROM main.{}", quoted_identifier(table.name))
                : fmt::format("SELECT count(*), coalesce(sum(rowid % {}), 0), coalesce(max(rowid), 0) FROM main.{}",
                              kRowidChecksumModulus, quoted_identifier(table.name));
        auto counted = connection.prepare_uncached(sql);
        if (!counted) return fail(std::move(counted.error()));
        auto row = counted->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return fail(AppError::other(fmt::format("no count of table {}", table.name)));
        census.push_back({table.name, counted->column_int64(0), counted->column_int64(1), counted->column_int64(2)});
    }
    return census;
}

Result<Connection> open_plain(const std::filesystem::path& file, bool read_only) {
    OpenOptions options;
    options.create = false;
    options.read_only = read_only;
    options.busy_timeout_ms = kDbBusyTimeoutMs;
    options.wal = false;
    options.foreign_keys = false;
    return Connection::open(file, options);
}

// Folds the whole log back into the file and empties it; fails when a reader or writer kept part
// of it back.
Result<void> fold_log_back(Connection& connection) {
    auto checkpoint = connection.prepare_uncached("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!checkpoint) return fail(std::move(checkpoint.error()));
    auto row = checkpoint->step();
    if (!row) return fail(std::move(row.error()));
    if (*row && checkpoint->column_int64(0) != 0) return fail(AppError::other("the log is in use elsewhere"));
    return {};
}

Result<void> make_empty_copy_file(const std::filesystem::path& copy) {
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    std::filesystem::remove(copy.string() + "-journal", ignored);
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kCopyMode);
    if (fd < 0) return fail(AppError::other(fmt::format("cannot create {}: {}", copy.string(), std::strerror(errno))));
    ::close(fd);
    return {};
}

// VACUUM INTO writes without syncing; the rename must not reach the disk before the copy's bytes.
Result<void> sync_path(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return fail(AppError::other(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))));
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0) return fail(AppError::other(fmt::format("cannot sync {}: {}", path.string(), std::strerror(error))));
    return {};
}

bool log_is_empty(const std::filesystem::path& file) {
    struct stat st {};
    const std::string log = file.string() + "-wal";
    return ::stat(log.c_str(), &st) != 0 || st.st_size == 0;
}

Result<void> check_copy(const std::filesystem::path& copy, int page_bytes, std::int64_t user_version,
                        const std::vector<TableCensus>& census) {
    auto connection = open_plain(copy, true);
    if (!connection) return fail(std::move(connection.error()));
    auto size = connection->page_size();
    if (!size) return fail(std::move(size.error()));
    if (*size != page_bytes) return fail(AppError::other(fmt::format("the copy has pages of {} bytes", *size)));
    auto ok = integrity_check_ok(*connection, HealthCheckDepth::Full);
    if (!ok) return fail(std::move(ok.error()));
    if (!*ok) return fail(AppError::other("the copy did not pass the integrity check"));
    auto version = connection->user_version();
    if (!version) return fail(std::move(version.error()));
    if (*version != user_version) return fail(AppError::other("the copy has another user_version"));
    auto copied = take_census(*connection);
    if (!copied) return fail(std::move(copied.error()));
    if (*copied != census) return fail(AppError::other("the copy's tables differ from the original's in rows or rowids"));
    return {};
}

struct Resized {
    std::int64_t from_bytes = 0;
    std::size_t tables = 0;
    std::filesystem::path backup;  // the original, kept
};

// The steps of the header above; the original is untouched until the final rename.
Result<std::optional<Resized>> resize(const std::filesystem::path& file, const std::filesystem::path& copy,
                                      int page_bytes, HealthCheckDepth depth) {
    std::optional<Connection> source;
    {
        auto opened = open_plain(file, false);
        if (!opened) return fail(std::move(opened.error()));
        source.emplace(std::move(*opened));
    }
    auto from_bytes = source->page_size();
    // A file that is not a database is not this step's to judge: the opener reports it.
    if (!from_bytes || *from_bytes == page_bytes) return std::optional<Resized>{};
    if (auto folded = fold_log_back(*source); !folded) return fail(std::move(folded.error()));
    auto sound = integrity_check_ok(*source, depth);
    if (!sound) return fail(std::move(sound.error()));
    if (!*sound) return fail(AppError::other("the file did not pass its check"));
    auto version = source->user_version();
    if (!version) return fail(std::move(version.error()));
    auto census = take_census(*source);
    if (!census) return fail(std::move(census.error()));

    if (auto made = make_empty_copy_file(copy); !made) return fail(std::move(made.error()));
    // PRAGMA arguments cannot be bound; the value is an integer, never text. VACUUM INTO takes the
    // page size set on its source's schema for the new file, WAL mode or not.
    if (auto sized = source->execute_batch(fmt::format("PRAGMA main.page_size = {};", page_bytes)); !sized) {
        return fail(std::move(sized.error()));
    }
    page_resize_entered(PageResizeStage::Copying);
    if (auto copied = source->execute("VACUUM INTO ?", copy.string()); !copied) return fail(std::move(copied.error()));
    page_resize_entered(PageResizeStage::CheckingCopy);
    if (auto checked = check_copy(copy, page_bytes, *version, *census); !checked) return fail(std::move(checked.error()));
    if (auto synced = sync_path(copy, O_RDONLY); !synced) return fail(std::move(synced.error()));

    // The last connection to close removes the emptied log; one left with frames would be applied
    // to the new file.
    source.reset();
    if (!log_is_empty(file)) return fail(AppError::other("the log was written while the copy was made"));
    // The log's index describes the file being replaced; no connection holds it any more.
    std::error_code ignored;
    std::filesystem::remove(file.string() + "-shm", ignored);
    auto backup = link_db_backup(file, static_cast<std::uint32_t>(std::max<std::int64_t>(*version, 0)));
    if (!backup) return fail(std::move(backup.error()));
    if (::rename(copy.c_str(), file.c_str()) != 0) {
        return fail(AppError::other(fmt::format("cannot move the copy into place: {}", std::strerror(errno))));
    }
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    if (auto synced = sync_path(folder, O_RDONLY | O_DIRECTORY); !synced) {
        // The rename is made; only its durability across a power loss is in doubt, and either
        // file holds every row.
        logging::warn(kTarget, "database folder not synced after the page resize", {{"error", synced.error().payload_text()}});
    }
    return std::optional<Resized>{Resized{*from_bytes, census->size(), std::move(*backup)}};
}

// The page size of a database file, read through a connection that only reads (closing a
// connection that may write would fold a killed program's log back into the file before its
// check, and a descriptor of our own on it would drop SQLite's locks when closed); none for a file
// that is missing, empty or no database (the opener reports those).
std::optional<std::int64_t> stored_page_bytes(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || st.st_size == 0) return std::nullopt;
    auto connection = open_plain(file, true);
    if (!connection) return std::nullopt;
    auto size = connection->page_size();
    if (!size) return std::nullopt;
    return *size;
}

// The bytes the file and its log hold now: what the copy takes in at most.
std::uintmax_t stored_bytes(const std::filesystem::path& file) {
    std::uintmax_t bytes = 0;
    for (const std::string& path : {file.string(), file.string() + "-wal"}) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) bytes += static_cast<std::uintmax_t>(st.st_size);
    }
    return bytes;
}

// The free bytes the copy of a file of `file_bytes` (its log included) needs before it is tried.
std::uintmax_t room_needed(std::uintmax_t file_bytes) { return file_bytes + file_bytes / kCopyGrowthDivisor + kRoomKeptFree; }

}  // namespace

std::filesystem::path page_resize_copy_path(const std::filesystem::path& database_file) {
    return database_file.string() + "-resize";
}

PageResize resize_pages(const std::filesystem::path& database_file, int page_bytes, std::string_view label,
                        HealthCheckDepth depth) {
    if (page_bytes <= 0) return PageResize::Unneeded;
    const auto stored = stored_page_bytes(database_file);
    if (!stored || *stored == page_bytes) return PageResize::Unneeded;
    const auto copy = page_resize_copy_path(database_file);
    // A copy an interrupted try left takes room the new copy may need.
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    const auto folder = database_file.parent_path().empty() ? std::filesystem::path(".") : database_file.parent_path();
    const std::uintmax_t total = stored_bytes(database_file);
    const std::uintmax_t needed = room_needed(total);
    const auto space = std::filesystem::space(folder, ignored);
    if (!ignored && space.available < needed) {
        logging::warn(kTarget, "database keeps its pages: too little free space for the copy",
                      {{"database", label}, {"to_bytes", page_bytes}, {"needed_bytes", needed},
                       {"available_bytes", space.available}});
        record_page_resize_no_room({std::string(label), needed, space.available});
        return PageResize::NoRoom;
    }
    const auto began = Clock::now();
    page_resize_began(label, copy, total);
    auto resized = resize(database_file, copy, page_bytes, depth);
    page_resize_ended();
    if (resized && !*resized) return PageResize::Unneeded;
    if (!resized) {
        std::filesystem::remove(copy, ignored);
        logging::warn(kTarget, "database keeps its pages; the next start tries again",
                      {{"database", label}, {"to_bytes", page_bytes}, {"error", resized.error().payload_text()}});
        return PageResize::Kept;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    logging::info(kTarget, "database pages resized",
                  {{"database", label}, {"from_bytes", (*resized)->from_bytes}, {"to_bytes", page_bytes},
                   {"tables", (*resized)->tables}, {"backup", (*resized)->backup.string()}, {"elapsed_ms", ms}});
    return PageResize::Resized;
}

}  // namespace kestrune::db
