// The MCP server child's environment: what is always set, what only sometimes, and in which order.
#include "sidecar/process.hpp"

#include <gtest/gtest.h>

#include "logging/log.hpp"

namespace kestrune::sidecar {
namespace {

using namespace std::chrono_literals;

TEST(SidecarEnvironment, PairsFollowTheConfigurationAndTheProgramsOwnValues) {
    // The 900 ms matter: the expected hint is 1700000123, so the time is cut to whole seconds and
    // not rounded up to 1700000124.
    const auto at = std::chrono::system_clock::time_point(1'700'000'123'900ms);
    SidecarConfig config;
    config.project_token = "";
    config.health_port = 0;
    config.mcp_http_port = 0;

    // The vectors are compared whole, so order counts, and indexes 1 and 4 are used below. An
    // empty token and a health port of 0 are still passed on, whereas an MCP port of 0 leaves its
    // variable out.
    const EnvPairs always = {
        {"KESTRUNE_PROJECT_TOKEN", ""},        {"KESTRUNE_SIDECAR_HEALTH_PORT", "0"},
        {"KESTRUNE_DIE_WITH_PARENT", "1"},     {"KESTRUNE_PARENT_PID", "4242"},
        {"KESTRUNE_PARENT_START_HINT", "1700000123"}, {"NODE_OPTIONS", ""},
    };
    struct Case {
        const char* what;
        std::uint16_t health_port;
        std::uint16_t mcp_port;
        std::optional<std::string> manifest;
        EnvPairs extra;  // after the six that are always there
        bool warns;
    };
    const Case cases[] = {
        {"nothing optional", 0, 0, std::nullopt, {}, false},
        {"an empty manifest path is not forwarded", 0, 0, std::string(), {}, false},
        {"a manifest path that is not UTF-8 is not forwarded", 0, 0, std::string("/tmp/\xff\xfe.json"), {}, true},
        {"ports and a manifest path", 31337, 8123, std::string("/tmp/m.json"),
         {{"KESTRUNE_MCP_HTTP_PORT", "8123"}, {"KESTRUNE_MANIFEST_PATH", "/tmp/m.json"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so that the warning of one case is not counted in the next.
        logging::Capture capture;
        config.health_port = c.health_port;
        config.mcp_http_port = c.mcp_port;
        EnvPairs expected = always;
        // Index 1 is the health port, the one value among the fixed six that changes between
        // cases: "0" becomes "31337" in the last.
        expected[1].second = std::to_string(c.health_port);
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(sidecar_environment(config, {4242, at, c.manifest}), expected);
        // An empty manifest path is dropped without a word; one with invalid bytes is dropped with
        // a single warning.
        const auto warned = capture.find("KESTRUNE_MANIFEST_PATH is not valid UTF-8; not forwarding it to the sidecar");
        ASSERT_EQ(warned.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_EQ(warned[0].level, logging::Level::Warn);
            EXPECT_EQ(warned[0].target, "kestrune_lib::sidecar::process");
        }
    }

    // A clock before 1970 gives a hint of 0, not a negative number.
    const auto before = sidecar_environment(config, {1, std::chrono::system_clock::time_point(-5s), std::nullopt});
    // Index 4 stays the start hint whatever ports the last case left in the config, since optional
    // pairs come after the first six.
    EXPECT_EQ(before[4], (std::pair<std::string, std::string>{"KESTRUNE_PARENT_START_HINT", "0"}));
}

}  // namespace
}  // namespace kestrune::sidecar
