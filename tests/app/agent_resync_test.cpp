// Re-synchronising the agents' MCP configurations at boot: when a rewrite is forced, what is
// logged, and when the migration marker moves forward.
#include "startup/agent_resync.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/builtin_config.hpp"
#include "logging/log.hpp"
#include "support/file_bytes.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::startup {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::TempFolder;

// Captured records are looked up by this exact text, so a reworded log message makes the lookups
// below come back empty.
constexpr std::string_view kResynced = "re-synced agent configs at boot (port change and/or stdio→http migration)";

using kestrune::testing::read_bytes;

// A stand-in for the agent-integration layer that records how it was called.
struct RecordingResync {
    std::vector<bool> forced;
    std::vector<std::uint16_t> ports;
    int digests_rebuilt = 0;
    AgentResyncReport report;

    // Both callbacks hold a pointer to this object, so it must outlive the returned seam and stay
    // where it is. The report is copied out at call time, so a test has to fill it before
    // resync_agents runs.
    AgentConfigResync seam() {
        return {[this](app::AppState&, std::uint16_t port, bool force) {
                    ports.push_back(port);
                    forced.push_back(force);
                    return report;
                },
                [this](app::AppState&) { ++digests_rebuilt; }};
    }
};

const logging::FieldValue* field(const logging::Record& record, std::string_view key) {
    return logging::find_field(record, key);
}

class AgentResyncTest : public ::testing::Test {
protected:
    // The fixture does not create the parent folder. Tests without write_marker therefore also
    // show whether the code under test creates it, or leaves it absent.
    fs::path marker() const { return folder_ / ".kestrune" / "migrated_mcp_http"; }
    void write_marker(std::string_view text) {
        fs::create_directories(marker().parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the resync reads them.
        std::ofstream(marker(), std::ios::binary | std::ios::trunc) << text;
    }

    TempFolder folder_;
    app::AppState state_;
};

TEST_F(AgentResyncTest, RewriteIsForcedByAStaleMarkerOrAChangedPort) {
    struct Case {
        const char* name;
        std::optional<std::string> marker;  // none: no marker file
        bool port_changed;
        bool migration;
    };
    const std::string running(app::kAppVersion);
    // The current marker is given once with a trailing newline and once without, and neither
    // counts as a migration. With a stale marker and a new port both reasons apply, yet the
    // rewrite is still requested in a single call.
    const Case cases[] = {
        {"new version, same port", "0.9.0", false, true},
        {"first start", std::nullopt, false, true},
        {"current marker, same port", running + "\n", false, false},
        {"current marker, new port", running, true, false},
        {"stale marker, new port", "0.9.0", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder and each pass leaves the running version behind. Without this
        // removal "first start" would find a current marker and report no migration.
        fs::remove(marker());
        if (c.marker) write_marker(*c.marker);
        RecordingResync resync;
        // A new capture for each case keeps the count of one below from including events of
        // earlier passes.
        logging::Capture capture;
        resync_agents(state_, 41234, c.port_changed, marker(), resync.seam());

        ASSERT_EQ(resync.forced.size(), 1u);
        EXPECT_EQ(resync.forced[0], c.migration || c.port_changed);
        EXPECT_EQ(resync.ports[0], 41234);
        // The digests are rebuilt even when nothing forces a rewrite, as with a current marker and
        // the same port.
        EXPECT_EQ(resync.digests_rebuilt, 1);
        const auto logged = capture.find(kResynced);
        ASSERT_EQ(logged.size(), 1u) << "the event is written at every boot";
        EXPECT_EQ(logged[0].level, logging::Level::Info);
        EXPECT_EQ(logged[0].target, "kestrune_lib::startup::boot_services");
        EXPECT_EQ(*field(logged[0], "migration"), logging::FieldValue(c.migration));
        EXPECT_EQ(*field(logged[0], "port_changed"), logging::FieldValue(c.port_changed));
        EXPECT_EQ(*field(logged[0], "event"), logging::FieldValue(std::string("mcp.migration")));
        // The comparison is byte for byte, so the marker that began with a newline has been
        // rewritten without it.
        EXPECT_EQ(read_bytes(marker()), running) << "the marker moves forward at every boot";
    }
}

TEST_F(AgentResyncTest, ReportIsLoggedWithEachWarningInOrder) {
    RecordingResync resync;
    // The two numbers after the warnings are the resynced count, 3, and the repaired drift, 1. The
    // logged warning count of 2 is not supplied; it follows from the length of the list.
    resync.report = {{"cursor: config is not strict JSON; left untouched", "codex: permission denied"}, 3, 1};
    logging::Capture capture;
    resync_agents(state_, 5000, true, marker(), resync.seam());

    const auto logged = capture.find(kResynced);
    ASSERT_EQ(logged.size(), 1u);
    // The integer type is spelled out because a field value keeps its type, and a plain int might
    // not compare equal to the logged number.
    EXPECT_EQ(*field(logged[0], "resynced"), logging::FieldValue(std::uint64_t{3}));
    EXPECT_EQ(*field(logged[0], "warnings"), logging::FieldValue(std::uint64_t{2}));
    EXPECT_EQ(*field(logged[0], "drift_repaired"), logging::FieldValue(std::uint64_t{1}));
    EXPECT_EQ(*field(logged[0], "new_port"), logging::FieldValue(std::uint64_t{5000}));
    // Each warning gets a record of its own besides the summary, in the order of the report.
    const auto warnings = capture.find("resync_all warning");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].level, logging::Level::Warn);
    EXPECT_EQ(*field(warnings[0], "warning"), logging::FieldValue(resync.report.warnings[0]));
    EXPECT_EQ(*field(warnings[1], "warning"), logging::FieldValue(resync.report.warnings[1]));
}

// Without a marker path there is no version to compare, so this does not count as a migration,
// unlike a path whose file is absent.
TEST_F(AgentResyncTest, WithoutAProfileOnlyAPortChangeForcesAndNoMarkerIsWritten) {
    for (bool port_changed : {false, true}) {
        SCOPED_TRACE(port_changed);
        RecordingResync resync;
        logging::Capture capture;
        resync_agents(state_, 41234, port_changed, std::nullopt, resync.seam());
        ASSERT_EQ(resync.forced.size(), 1u);
        EXPECT_EQ(resync.forced[0], port_changed);
        const auto logged = capture.find(kResynced);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(*field(logged[0], "migration"), logging::FieldValue(false));
    }
    // Both passes are over by now, so neither of them created even the folder.
    EXPECT_FALSE(fs::exists(folder_ / ".kestrune"));
}

TEST_F(AgentResyncTest, UnwritableMarkerIsReportedAndBootGoesOn) {
    // A regular file at this path means the marker's parent folder cannot be created, so the write
    // fails whatever rights the user has.
    std::ofstream(folder_ / ".kestrune") << "a file where the folder goes";
    RecordingResync resync;
    logging::Capture capture;
    resync_agents(state_, 41234, false, marker(), resync.seam());
    // The failed marker does not cost the resync itself: the pass still ran, exactly once.
    EXPECT_EQ(resync.forced.size(), 1u);
    const auto warned = capture.find("failed to write mcp-http migration marker; migration may re-run next boot");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, logging::Level::Warn);
    EXPECT_NE(field(warned[0], "error"), nullptr);
}

// The seam boot uses runs the agents service: with no project nothing is rewritten, and the
// marker records that this version's pass ran.
TEST_F(AgentResyncTest, TheBuiltSeamRunsTheAgentsServiceAndMovesTheMarker) {
    // A state of its own, because the built seam calls real services. The database is set before
    // attach_services, and the fixture's bare state_ has neither.
    app::AppState state;
    state.db = kestrune::testing::shared_migrated_main_db();
    app::attach_services(state);
    logging::Capture capture;
    resync_agents(state, 41234, false, marker(), agent_config_resync());

    const auto logged = capture.find(kResynced);
    ASSERT_EQ(logged.size(), 1u);
    // No marker exists, so this pass is forced, and the count is still zero because the database
    // holds no project.
    EXPECT_EQ(*field(logged[0], "resynced"), logging::FieldValue(std::uint64_t{0}));
    EXPECT_EQ(*field(logged[0], "warnings"), logging::FieldValue(std::uint64_t{0}));
    EXPECT_EQ(read_bytes(marker()), std::string(app::kAppVersion));
}

}  // namespace
}  // namespace kestrune::startup
