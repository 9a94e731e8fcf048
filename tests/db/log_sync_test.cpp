#include "db/log_sync.hpp"

#include <filesystem>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::log_sync_test {
namespace {

// The write-back steps before a database file's sync reach the file only through the descriptor
// SQLite holds; were its file object laid out otherwise, the steps would silently stop.
TEST(DatabaseFileDescriptor, IsTheDescriptorOpenOnTheConnectionsOwnFileAndNoneWithoutAFile) {
    kestrune::testing::TempFolder folder{"log-sync"};
    const std::filesystem::path path = folder / "main.db";
    auto connection = Connection::open(path);
    ASSERT_TRUE(connection) << connection.error().to_string();
    ASSERT_TRUE(connection->execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);"));

    const auto fd = database_file_descriptor(*connection);
    ASSERT_TRUE(fd);
    struct stat opened{};
    struct stat named{};
    ASSERT_EQ(::fstat(*fd, &opened), 0);
    ASSERT_EQ(::stat(path.c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
    EXPECT_EQ(opened.st_dev, named.st_dev);
    EXPECT_TRUE(sync_database_file(*connection));

    auto in_memory = Connection::open_memory();
    ASSERT_TRUE(in_memory) << in_memory.error().to_string();
    EXPECT_FALSE(database_file_descriptor(*in_memory));
}

}  // namespace
}  // namespace kestrune::db::log_sync_test
