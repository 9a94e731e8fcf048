// Test support: the main database exactly as the real migration runner builds a new one.
//
// The runner runs once per test process, into a template file; every caller gets a copy of that
// file, so a test pays a file copy instead of a migration and always sees the schema the program
// would create (never a hand-written copy of it). The template is written with synchronous = OFF:
// its durability does not matter, and without the per-step fsyncs building it takes milliseconds.
//
// Failures to build or copy throw std::runtime_error with the reason; a test reports them.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::testing {

namespace detail {

inline void require(const Result<void>& done, const char* what) {
    if (!done) throw std::runtime_error(std::string(what) + ": " + done.error().to_string());
}

// The migrated template, built on first use and removed at process exit.
inline const std::filesystem::path& main_db_template() {
    static const TempFolder folder("main-db-template");
    static const std::filesystem::path file = [] {
        const auto path = folder / "kestrune.db";
        auto conn = db::Connection::open(path);
        if (!conn) throw std::runtime_error("open main db template: " + conn.error().to_string());
        require(conn->execute_batch("PRAGMA synchronous = OFF;"), "main db template");
        require(db::schema::migrate_main_db(*conn), "migrate main db template");
        // Everything into the main file, so that copying that one file copies the whole database.
        require(conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"), "checkpoint main db template");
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
