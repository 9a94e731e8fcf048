// Test support: the main database exactly as the real migration runner builds a new one.
//
// The runner builds a template file once; every caller gets a copy of that file, so a test pays a
// file copy instead of a migration and always sees the schema the program would create (never a
// hand-written copy of it). The template is written with synchronous = OFF: its durability does
// not matter. CTest runs every test in a process of its own, and the migration chain still costs a
// process about 0.25 CPU-s, so the processes of one test binary share one template: the first
// publishes it in test-cache/ beside the binary, named by the binary's size and modification time
// (a relinked binary, whose migrations may have changed, builds its own). A process that cannot
// use that folder builds a template of its own.
//
// Failures to build or copy throw std::runtime_error with the reason; a test reports them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::testing {

namespace detail {

inline void require(const Result<void>& done, const char* what) {
    if (!done) throw std::runtime_error(std::string(what) + ": " + done.error().to_string());
}

// Runs the migrations into a new database at `path`.
inline void build_main_db_template(const std::filesystem::path& path) {
    auto conn = db::Connection::open(path);
    if (!conn) throw std::runtime_error("open main db template: " + conn.error().to_string());
    require(conn->execute_batch("PRAGMA synchronous = OFF;"), "main db template");
    require(db::schema::migrate_main_db(*conn), "migrate main db template");
    // Everything into the main file, so that copying that one file copies the whole database.
    require(conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"), "checkpoint main db template");
}

// The template this test binary's processes share, published on first use (built under a name of
// this process's own, then renamed into place, so that no process copies a half-built file);
// nothing when the folder beside the binary cannot be used.
inline std::optional<std::filesystem::path> shared_main_db_template() {
    namespace fs = std::filesystem;
    std::error_code failed;
    const fs::path binary = fs::read_symlink("/proc/self/exe", failed);
    struct stat built {};
    if (failed || ::stat(binary.c_str(), &built) != 0) return std::nullopt;
    const fs::path folder = binary.parent_path() / "test-cache";
    const std::string prefix = "main-db-" + binary.filename().string() + "-";
    const std::string name = prefix + std::to_string(built.st_size) + "-" + std::to_string(built.st_mtim.tv_sec) + "." +
                             std::to_string(built.st_mtim.tv_nsec) + ".db";
    const fs::path file = folder / name;
    if (fs::exists(file, failed)) return file;
    fs::create_directories(folder, failed);
    if (failed) return std::nullopt;
    const fs::path part = folder / (name + "." + std::to_string(::getpid()) + ".part");
    try {
        build_main_db_template(part);
    } catch (const std::runtime_error&) {
        fs::remove(part, failed);
        return std::nullopt;
    }
    fs::rename(part, file, failed);
    if (failed) {
        fs::remove(part, failed);
        return std::nullopt;
    }
    // The templates of this binary's earlier builds.
    std::error_code listing;
    for (fs::directory_iterator at(folder, listing), end; !listing && at != end; at.increment(listing)) {
        const std::string other = at->path().filename().string();
        if (other != name && other.starts_with(prefix) && other.ends_with(".db")) fs::remove(at->path(), failed);
    }
    return file;
}

// The migrated template: the binary's shared one, or else one of this process's own, removed at
// process exit.
inline const std::filesystem::path& main_db_template() {
    static const std::filesystem::path file = [] {
        if (auto shared = shared_main_db_template()) return *shared;
        static const TempFolder folder("main-db-template");
        const auto path = folder / "kestrune.db";
        build_main_db_template(path);
        return path;
    }();
    return file;
}

}  // namespace detail

// Writes a copy of the migrated main database to `file` (which must not exist yet), mode 0600.
inline std::filesystem::path copy_migrated_main_db(const std::filesystem::path& file) {
    std::filesystem::copy_file(detail::main_db_template(), file);
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return file;
}

// A connection (WAL, foreign keys on) to a new copy of the migrated main database at `file`.
inline db::Connection migrated_main_db(const std::filesystem::path& file) {
    auto conn = db::Connection::open(copy_migrated_main_db(file));
    if (!conn) throw std::runtime_error("open " + file.string() + ": " + conn.error().to_string());
    return std::move(*conn);
}

// The same behind the labelled lock, as `AppState::db` holds it; the copy lives in a folder of its
// own that is removed when the last holder lets go.
inline std::shared_ptr<db::DbMutex> shared_migrated_main_db() {
    auto folder = std::make_shared<TempFolder>("main-db");
    auto mutex = std::make_unique<db::DbMutex>(migrated_main_db(*folder / "kestrune.db"));
    // The deleter owns the folder: the connection closes before its files are removed.
    return std::shared_ptr<db::DbMutex>(mutex.release(), [folder](db::DbMutex* held) { delete held; });
}

// Poisons the lock as a holder that unwinds would: every later holder gets it marked poisoned.
inline void poison_db_lock(db::DbMutex& mutex) {
    try {
        auto held = db::db_lock_guard(mutex, "test::poison");
        throw std::runtime_error("unwind while holding the lock");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace kestrune::testing
