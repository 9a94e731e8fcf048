// Test support: another connection on the main database file holding its write lock, as an
// outside writer or a sync engine's connection would, beside the main connection's busy timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "support/eventually.hpp"

namespace kestrune::testing {

class OtherWriter {
public:
    // Takes the write lock at once; `held()` is false (with a test failure) when it could not.
    explicit OtherWriter(db::DbMutex& main) : main_(main) {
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
    // What a request on the main lock waits behind a step that meets this lock: once the step has
    // logged `put_off` (its word for a turn given up), or a quarter of the busy timeout has passed
    // without it, a request takes the main lock and is timed.
    struct RequestBehind {
        bool put_off = false;
        std::chrono::steady_clock::duration waited{};
    };
    RequestBehind request_behind(const logging::Capture& capture, std::string_view put_off) const {
        RequestBehind behind;
        behind.put_off = eventually([&] { return !capture.find(put_off).empty(); }, busy_timeout_ / 4);
        const auto asked = std::chrono::steady_clock::now();
        { auto request = db::db_lock_guard(main_, "test::request"); }
        behind.waited = std::chrono::steady_clock::now() - asked;
        return behind;
    }

    void let_go() {
        if (!held_) return;
        held_ = false;
        auto rolled = other_->execute_batch("ROLLBACK;");
        EXPECT_TRUE(rolled) << rolled.error();
    }

private:
    db::DbMutex& main_;
    std::optional<db::Connection> other_;
    std::chrono::milliseconds busy_timeout_{0};
    bool held_ = false;
};

}  // namespace kestrune::testing
