/*
 * Tests sync_from_state, which builds the manifest from the application state and the project
 * table and writes it to the manifest path. Each test prepares the bound address, environment,
 * database or previous file, calls the sync, and reads the file back. The previous file matters
 * because its start time and gateway are carried over when it has our pid. Failures must come back
 * as errors and leave no new file.
 */
#include "manifest/manifest_sync.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "manifest_fixture.hpp"
#include "util/time.hpp"

namespace kestrune::manifest {
namespace {

using namespace std::chrono;

class ManifestSync : public test::ManifestFixture {
protected:
    std::uint32_t own_pid() const { return static_cast<std::uint32_t>(::getpid()); }

    // Builds a manifest as an earlier sync could have left it. started_at must be valid RFC 3339
    // text, since the parse result is dereferenced unchecked.
    Manifest previous_file(std::uint32_t pid, std::string_view started_at, std::string url) {
        Manifest m;
        m.app = ManifestApp{pid, 1, *util::time::parse_rfc3339(started_at)};
        m.gateway.url = std::move(url);
        return m;
    }
};

TEST_F(ManifestSync, BeforeTheApiIsBoundItWarnsAndWritesNothing) {
    logging::Capture capture;
    // An unbound API is not an error: the call succeeds, writes nothing and leaves a warning as
    // the only sign.
    EXPECT_TRUE(sync_from_state(*state_).has_value());
    EXPECT_FALSE(std::filesystem::exists(default_manifest_path()));
    auto warned = capture.find("sync_from_state called before API server is bound; skipping manifest write");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, logging::Level::Warn);
    EXPECT_EQ(warned[0].target, "kestrune_lib::manifest");
}

TEST_F(ManifestSync, PortZeroCountsAsUnbound) {
    // The address is set here, unlike in the test above, but port 0 names no port that a client
    // could connect to.
    bind_api(0);
    EXPECT_TRUE(sync_from_state(*state_).has_value());
    EXPECT_FALSE(std::filesystem::exists(default_manifest_path()));
}

TEST_F(ManifestSync, ListsEveryProjectInIdOrderWithItsHint) {
    bind_api(40001);
    // The rows go in out of order, so the sorted result cannot come from insertion order.
    // 'windsurf' and 'Cursor' match no hint name exactly; those projects are still listed, with no
    // hint. The empty token of p1 is kept as empty text.
    run_sql("INSERT INTO project (id, name, goal_statement, mcp_token, agent_adapter_id) VALUES "
            "('p5', 'P5', 'g', 'tok5', 'cursor'), ('p1', 'P1', 'g', '', 'claude-code'), "
            "('p3', 'P3', 'g', 'tok3', 'generic-mcp'), ('p2', 'P2', 'g', 'tok2', 'windsurf'), "
            "('p4', 'P4', 'g', 'tok4', 'Cursor');");
    ASSERT_TRUE(sync_from_state(*state_).has_value());
    auto m = manifest_on_disk();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->schema_version, 2u);
    EXPECT_EQ(m->app.pid, own_pid());
    EXPECT_EQ(m->app.port, 40001);
    ASSERT_EQ(m->projects.size(), 5u);
    const std::vector<std::tuple<std::string, std::string, std::optional<AdapterHint>>> expected = {
        {"p1", "", AdapterHint::ClaudeCode}, {"p2", "tok2", std::nullopt}, {"p3", "tok3", AdapterHint::GenericMcp},
        {"p4", "tok4", std::nullopt},        {"p5", "tok5", AdapterHint::Cursor},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(m->projects[i].id, std::get<0>(expected[i]));
        EXPECT_EQ(m->projects[i].token, std::get<1>(expected[i]));
        EXPECT_EQ(m->projects[i].adapter_hint, std::get<2>(expected[i])) << m->projects[i].id;
    }
}

TEST_F(ManifestSync, NoProjectsWritesTheEmptyList) {
    bind_api();
    ASSERT_TRUE(sync_from_state(*state_).has_value());
    auto text = manifest_text();
    ASSERT_TRUE(text.has_value());
    // The closing brace comes directly after the list, and the file ends without a newline.
    EXPECT_NE(text->find("\n  \"projects\": []\n}"), std::string::npos) << *text;
    EXPECT_FALSE(text->ends_with("\n"));
}

// A file with our own pid was written by this same run, so its start time and gateway win over the
// current setting. Otherwise each sync would move started_at forward.
TEST_F(ManifestSync, SamePidKeepsStartTimeAndGatewayEvenWhenTheSettingChanged) {
    bind_api();
    ASSERT_TRUE(write_manifest_json(default_manifest_path(), previous_file(own_pid(), "2020-02-02T02:02:02Z", "https://old")));
    home_.env().set("KESTRUNE_GATEWAY_URL", "https://new");
    ASSERT_TRUE(sync_from_state(*state_).has_value());
    auto m = manifest_on_disk();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(util::time::format_rfc3339_seconds(m->app.started_at), "2020-02-02T02:02:02Z");
    EXPECT_EQ(m->gateway.url, "https://old");
}

TEST_F(ManifestSync, AnotherPidGetsTheCurrentTimeAndGateway) {
    bind_api();
    // Any pid but our own marks the file as another run's, so nothing in it may be carried over.
    ASSERT_TRUE(write_manifest_json(default_manifest_path(), previous_file(own_pid() + 1, "2020-02-02T02:02:02Z", "https://old")));
    home_.env().set("KESTRUNE_GATEWAY_URL", "https://new");
    // Rounded down because the manifest stores whole seconds: a start at 10.7 s is written as 10
    // and would otherwise seem to lie before the call.
    const auto before = floor<seconds>(system_clock::now());
    ASSERT_TRUE(sync_from_state(*state_).has_value());
    auto m = manifest_on_disk();
    ASSERT_TRUE(m.has_value());
    EXPECT_GE(m->app.started_at, before);
    EXPECT_LE(m->app.started_at, system_clock::now());
    EXPECT_EQ(m->gateway.url, "https://new");
    EXPECT_EQ(m->app.pid, own_pid());
}

TEST_F(ManifestSync, GatewayFallsBackToTheStateAddress) {
    bind_api();
    state_->gateway_url = "https://configured";
    // An empty variable counts as unset, so the address held in the state is used.
    home_.env().set("KESTRUNE_GATEWAY_URL", "");
    ASSERT_TRUE(sync_from_state(*state_).has_value());
    EXPECT_EQ(manifest_on_disk()->gateway.url, "https://configured");
}

TEST_F(ManifestSync, BrokenPreviousFilesAreIgnoredAsIfAbsent) {
    bind_api();
    home_.env().set("KESTRUNE_GATEWAY_URL", "https://new");
    const std::string pid = std::to_string(own_pid());
    // Holds our pid and the old gateway and stops inside the projects array, so each user of it
    // supplies its own ending. If one of the broken endings were accepted, the old gateway would
    // be carried over and show up.
    const std::string good = R"({"schema_version": 2, "app": {"pid": )" + pid +
                             R"(, "port": 1, "started_at": "2020-02-02T02:02:02Z"}, "gateway": {"url": "https://old"}, "projects": [)";
    const std::vector<std::string> broken = {
        good + "]} trailing",
        good + R"({"id": "a", "token": "", "adapter_hint": "windsurf"}]})",
        good + R"(], "projects": []})",
        "{\"not utf8\": \"\xff\"}",
    };
    for (const auto& text : broken) {
        // Written anew each time, since the sync before replaced the file with a valid one.
        write_text(text);
        ASSERT_TRUE(sync_from_state(*state_).has_value());
        EXPECT_EQ(manifest_on_disk()->gateway.url, "https://new") << text;
    }
    // The same text with a proper ending is accepted and keeps the old gateway, which shows that
    // the endings above caused the refusals.
    write_text(good + "]}");
    ASSERT_TRUE(sync_from_state(*state_).has_value());
    EXPECT_EQ(manifest_on_disk()->gateway.url, "https://old");
}

TEST_F(ManifestSync, VariablePathIntoMissingFoldersIsCreated) {
    bind_api();
    auto path = home_.root() / "deep" / "er" / "m.json";
    // The variable replaces the default path entirely: the missing folders are created there and
    // nothing appears in the home folder.
    home_.env().set("KESTRUNE_MANIFEST_PATH", path.string());
    ASSERT_TRUE(sync_from_state(*state_).has_value());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(default_manifest_path()));
}

TEST_F(ManifestSync, PoisonedDatabaseLockIsReported) {
    bind_api();
    try {
        auto locked = db::db_lock_guard(*state_->db, "test");
        // The exception unwinds through the held guard, and that marks the mutex as poisoned. The
        // guard must be alive at the throw, so it is declared inside the try block.
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state_->db->is_poisoned());
    auto synced = sync_from_state(*state_);
    ASSERT_FALSE(synced.has_value());
    EXPECT_EQ(synced.error().kind(), ManifestError::Kind::LockPoisoned);
    // The last part of the text names the lock, not the holder's own error.
    EXPECT_EQ(synced.error().to_string(), "db lock poisoned: db");
    EXPECT_FALSE(std::filesystem::exists(default_manifest_path()));
}

TEST_F(ManifestSync, DatabaseErrorIsAnIoErrorAtTheManifestPath) {
    bind_api();
    // With the table gone the query fails before anything is written, so the file must not exist
    // afterwards.
    run_sql("DROP TABLE project;");
    auto synced = sync_from_state(*state_);
    ASSERT_FALSE(synced.has_value());
    EXPECT_EQ(synced.error().kind(), ManifestError::Kind::Io);
    EXPECT_TRUE(synced.error().to_string().starts_with("io error at " + default_manifest_path().string() + ": "))
        << synced.error().to_string();
    // The database's own message, which names the table, has to survive inside the io error.
    EXPECT_NE(synced.error().to_string().find("project"), std::string::npos) << synced.error().to_string();
    EXPECT_FALSE(std::filesystem::exists(default_manifest_path()));
}

}  // namespace
}  // namespace kestrune::manifest
