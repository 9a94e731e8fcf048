// Test support: another connection on the main database file holding its write lock, as an
// outside writer or a sync engine's connection would, beside the main connection's busy timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"

namespace kestrune::testing {

class OtherWriter {
public:
    // Takes the write lock at once; `held()` is false (with a test failure) when it could not.
    explicit OtherWriter(db::DbMutex& main) {
        std::string file;
        {
            auto settings = db::db_lock_guard(main, "test::other_writer");
            file = settings.guard->main_file_name();
            auto timeout = settings.guard->query_value("PRAGMA busy_timeout");
            if (timeout && *timeout && std::holds_alternative<std::int64_t>(**timeout)) {
                busy_timeout_ = std::chrono::milliseconds(std::get<std::int64_t>(**timeout));
            }
        }
        EXPECT_GT(busy_timeout_.count(), 0) << "the main connection waits out no busy lock here";
        auto opened = db::Connection::open(file);
        EXPECT_TRUE(opened) << opened.error();
        if (!opened) return;
        other_.emplace(std::move(*opened));
        auto begun = other_->execute_batch("BEGIN IMMEDIATE;");
        EXPECT_TRUE(begun) << begun.error();
        held_ = begun.has_value();
    }
    ~OtherWriter() { let_go(); }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;

    bool held() const { return held_; }
    // The main connection's busy timeout: how long a write on it waits for this lock.
    std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }
    void let_go() {
        if (!held_) return;
        held_ = false;
        auto rolled = other_->execute_batch("ROLLBACK;");
        EXPECT_TRUE(rolled) << rolled.error();
    }

private:
    std::optional<db::Connection> other_;
    std::chrono::milliseconds busy_timeout_{0};
    bool held_ = false;
};

}  // namespace kestrune::testing
