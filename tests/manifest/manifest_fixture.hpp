// Test support for the manifest tests: a temporary HOME, an application state with a migrated
// main database, and helpers to read the manifest back.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "manifest/manifest.hpp"
#include "platform/fs.hpp"
#include "support/isolated_home.hpp"
#include "support/main_db.hpp"

namespace kestrune::test {

// SetUp leaves the API address unbound, so a test that expects a manifest to be written must call
// bind_api first.
class ManifestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables are cleared so that values from the calling environment cannot change the
        // manifest path or the gateway a test sees.
        home_.env().set("KESTRUNE_MANIFEST_PATH", std::nullopt);
        home_.env().set("KESTRUNE_GATEWAY_URL", std::nullopt);
        state_ = std::make_shared<app::AppState>();
        state_->db = std::make_shared<db::DbMutex>(testing::migrated_main_db(home_.root() / "kestrune.db"));
    }

    void bind_api(std::uint16_t port = 43123) {
        auto address = state_->api_address.lock();
        ASSERT_TRUE(address.has_value());
        **address = app::SocketAddress{"127.0.0.1", port};
    }

    // The database lock is held until this helper returns, so the code under test can take it
    // afterwards.
    void run_sql(const std::string& sql) {
        auto locked = db::db_lock_guard(*state_->db, "test");
        ASSERT_TRUE(locked.guard->execute_batch(sql).has_value()) << sql;
    }

    std::filesystem::path default_manifest_path() const { return home_.home() / ".kestrune" / "manifest.json"; }

    std::optional<std::string> manifest_text() const {
        auto text = platform::read_file(default_manifest_path());
        if (!text) return std::nullopt;
        return *text;
    }

    // A missing file and one that does not parse both give nullopt; use manifest_text to tell them
    // apart.
    std::optional<manifest::Manifest> manifest_on_disk() const {
        auto text = manifest_text();
        if (!text) return std::nullopt;
        auto parsed = manifest::parse_manifest(*text);
        if (!parsed) return std::nullopt;
        return *parsed;
    }

    void write_text(const std::string& text) {
        std::filesystem::create_directories(default_manifest_path().parent_path());
        ASSERT_TRUE(platform::write_file_atomic(default_manifest_path(), text).has_value());
    }

    // Members are destroyed in reverse order, so the fixture drops its hold on the state, and the
    // database in it, before home_ goes.
    testing::IsolatedHome home_;
    std::shared_ptr<app::AppState> state_;
};

}  // namespace kestrune::test
