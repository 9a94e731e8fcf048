/*
 * Checks the mark that a clean exit leaves for the next start, which may then run a shorter check
 * of the database. record_clean_exit writes it once the log is folded into the file, and
 * take_clean_exit_mark removes it and says whether the file is still the one that was closed. The
 * first test puts one change between those two calls per case, the second lets a reader block the
 * folding, and the third reads from the log which check open_database chose. They work on real
 * files, because the mark depends on the state of the file on disk.
 */
#include "db/clean_exit.hpp"

#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/health.hpp"
#include "db/open.hpp"
#include "logging/log.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db {
namespace {

using kestrune::testing::TempFolder;
namespace fs = std::filesystem;

// A WAL database with a few rows, closed: what the program leaves after its exit step.
void closed_wal_db(const fs::path& path) {
    // The connection closes on return. As it is the last one, SQLite folds the log into the main
    // file and removes it, so the tests start from a single complete file.
    auto conn = Connection::open(path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t(a TEXT); INSERT INTO t VALUES ('one'), ('two');"));
}

// Kept open in `kept` while the mark is taken: closing it would fold the log back first.
void commit_a_row(const fs::path& path, std::optional<Connection>& kept) {
    auto conn = Connection::open(path);
    ASSERT_TRUE(conn);
    // The commit goes to the -wal file and leaves the main file untouched, so a look at the main
    // file alone would not notice it.
    ASSERT_TRUE(conn->execute_batch("INSERT INTO t VALUES ('three');"));
    kept.emplace(std::move(*conn));
}

// Changes one byte inside the row text and puts the file's modification time back.
void edit_bytes_keeping_mtime(const fs::path& path, std::optional<Connection>&) {
    // Taken before the file is read or written, since both can move its times.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // SQLite stores the text of a row as plain bytes, so the value can be found in the file
    // directly.
    const auto at = bytes.find("two");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'T';
    // Opening with in and out does not truncate, and one byte is swapped for one, so the file
    // keeps its identity and size. The temporary stream is flushed and closed at the end of this
    // statement; a later write would move the modification time again after it is put back.
    std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << bytes;
    // Access and modification time can be set back; the change time cannot, as the system sets it
    // itself.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void replace_with_copy(const fs::path& path, std::optional<Connection>&) {
    const fs::path copy = path.string() + ".copy";
    fs::copy_file(path, copy);
    // The rename puts a different file with the same bytes at the path, so equal content is not
    // enough for the mark to hold.
    fs::rename(copy, path);
}

TEST(CleanExitMark, HoldsOnlyForTheFileAsTheProgramClosedIt) {
    struct Case {
        const char* what;
        // Runs between writing and taking the mark. The second argument lets a step leave a
        // connection open until the mark has been taken.
        std::function<void(const fs::path&, std::optional<Connection>&)> after_mark;
        bool holds;
    };
    const Case cases[] = {
        {"nothing happened since", [](const fs::path&, std::optional<Connection>&) {}, true},
        {"a commit still in the log", commit_a_row, false},
        {"a commit folded back into the file",
         [](const fs::path& path, std::optional<Connection>& kept) {
             // After the truncating checkpoint the log is empty again, as it was at the clean
             // exit, but the main file now holds another row.
             commit_a_row(path, kept);
             ASSERT_TRUE(kept->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
         },
         false},
        {"bytes edited with the old time put back", edit_bytes_keeping_mtime, false},
        {"the file replaced by a copy of itself", replace_with_copy, false},
        {"a mark of another form",
         [](const fs::path& path, std::optional<Connection>&) { std::ofstream(clean_exit_mark_path(path)) << "1 2 3\n"; },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const fs::path path = dir / "kestrune.db";
        closed_wal_db(path);
        {
            // The block closes this connection after the mark is written. The first case shows
            // that this close does not spoil the mark.
            auto conn = Connection::open(path);
            ASSERT_TRUE(conn);
            ASSERT_TRUE(record_clean_exit(*conn)) << "nothing else holds the log";
        }
        ASSERT_TRUE(fs::exists(clean_exit_mark_path(path)));
        EXPECT_EQ(fs::status(clean_exit_mark_path(path)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        std::optional<Connection> kept;
        c.after_mark(path, kept);
        // An ASSERT inside after_mark only leaves that function; without this line the test would
        // go on with a half-made case.
        if (HasFatalFailure()) return;
        EXPECT_EQ(take_clean_exit_mark(path), c.holds);
        // Taken once: the writes of the open that took it must not find it again.
        EXPECT_FALSE(fs::exists(clean_exit_mark_path(path)));
        EXPECT_FALSE(take_clean_exit_mark(path));
    }
}

TEST(CleanExitMark, NotWrittenWhileAReaderKeepsTheLogFromBeingFolded) {
    TempFolder dir;
    const fs::path path = dir / "kestrune.db";
    closed_wal_db(path);
    auto writer = Connection::open(path);
    auto reader = Connection::open(path);
    ASSERT_TRUE(writer && reader);
    ASSERT_TRUE(writer->execute_batch("INSERT INTO t VALUES ('three');"));
    // BEGIN alone takes no snapshot; the SELECT does. The row written next lies beyond that
    // snapshot, so the log cannot be folded completely while the reader stays in its transaction.
    ASSERT_TRUE(reader->execute_batch("BEGIN; SELECT count(*) FROM t;"));
    ASSERT_TRUE(writer->execute_batch("INSERT INTO t VALUES ('four');"));

    auto marked = record_clean_exit(*writer);
    ASSERT_FALSE(marked);
    // Refusal is an error of its own kind, and no mark is left behind that would vouch for a file
    // with commits still in the log.
    EXPECT_EQ(marked.error().kind(), AppError::Kind::Conflict);
    EXPECT_FALSE(fs::exists(clean_exit_mark_path(path)));
}

// The opener reads the mark before it writes anything and chooses the check's depth by it.
TEST(CleanExitMark, OpenChecksStructureAfterACleanExitAndEverythingOtherwise) {
    TempFolder dir;
    const fs::path path = dir / "kestrune.db";
    closed_wal_db(path);
    const DatabaseSpec spec{"kestrune.db", 1, [](Connection& c) { return c.set_user_version(1); }, {}};
    // Opens the database, closes it again on return, and gives the "check" field of the log
    // record. The capture has to exist before the open. Zero or several records give "no check",
    // which matches no expected depth.
    auto depth_of_open = [&]() -> std::string {
        logging::Capture capture;
        auto opened = open_database(path, spec);
        EXPECT_TRUE(opened) << opened.error();
        const auto started = capture.find("running startup health check");
        if (started.size() != 1) return "no check";
        return std::get<std::string>(*logging::find_field(started[0], "check"));
    };
    EXPECT_EQ(depth_of_open(), "integrity_check") << "no mark: a first start";
    {
        auto conn = Connection::open(path);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(record_clean_exit(*conn));
    }
    EXPECT_EQ(depth_of_open(), "quick_check");
    // Closing alone leaves no new mark; that takes a call of record_clean_exit.
    EXPECT_EQ(depth_of_open(), "integrity_check") << "the mark was taken by the open before";
}

}  // namespace
}  // namespace kestrune::db
