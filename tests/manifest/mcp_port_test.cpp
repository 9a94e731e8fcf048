/*
 * Checks how the saved MCP port is parsed, chosen and rewritten, and how a loopback port is bound.
 * The parsing table calls parse_saved_mcp_port directly, while the file tests put text in the port
 * file under an isolated home, call pick_mcp_port and compare the choice with what the file then
 * holds. A choice pairs the port with a changed flag: a reused port leaves the file's text alone,
 * a fresh one replaces it with bare digits. HeldPort supplies the taken ports and must live until
 * the choice or bind under test has been made.
 */
#include "manifest/mcp_port.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "platform/fs.hpp"
#include "support/held_port.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::manifest {
namespace {

using kestrune::testing::HeldPort;

TEST(SavedMcpPort, ParsingFollowsTheAcceptanceRule) {
    struct Case {
        std::string text;
        std::optional<std::uint16_t> port;
    };
    // Both edges of the range stand beside their refused neighbours, 1023 and 65536. 70000 catches
    // a parser that narrows too early: cut to 16 bits it would be 4464, which is in range.
    const std::vector<Case> cases = {
        {"8123", 8123},
        {"8123\n", 8123},
        {"  \t8123 \r\n", 8123},
        {"+8123", 8123},
        {" +8123\n", 8123},
        {"08123", 8123},
        {"1024", 1024},
        {"65535", 65535},
        {"1023", std::nullopt},
        {"80", std::nullopt},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"70000", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"++8123", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"81 23", std::nullopt},
        {"port", std::nullopt},
        {"8123x", std::nullopt},
        {"0x1F90", std::nullopt},
        {"8123\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_saved_mcp_port(c.text), c.port) << '"' << c.text << '"';
    }
}

class McpPortFile : public ::testing::Test {
protected:
    std::filesystem::path port_file() const { return home_.home() / ".kestrune" / "mcp-http-port"; }
    // ASSERT_TRUE returns from this helper only, not from the calling test. An existing folder is
    // no error for create_directories, so loops may save repeatedly.
    void save_text(const std::string& text) {
        std::filesystem::create_directories(port_file().parent_path());
        ASSERT_TRUE(platform::write_file_atomic(port_file(), text).has_value());
    }
    std::string saved_text() const { return platform::read_file(port_file()).value_or("<missing>"); }

    testing::IsolatedHome home_;
};

TEST_F(McpPortFile, PathIsInTheHomeFolder) { EXPECT_EQ(mcp_port_path(), port_file()); }

TEST_F(McpPortFile, WithoutAFileAFreshPortIsSavedAsBareDigits) {
    auto choice = pick_mcp_port();
    EXPECT_NE(choice.port, 0);
    EXPECT_TRUE(choice.changed);
    EXPECT_EQ(saved_text(), std::to_string(choice.port));
    struct stat st {};
    ASSERT_EQ(::stat(port_file().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: the
    // owner alone may read or write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(port_file().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(McpPortFile, AFreeSavedPortIsReusedAndTheFileLeftAsItIs) {
    const std::uint16_t free_port = kestrune::testing::released_port();  // released before the choice
    // A port below the limit would be refused by the parser, and the reuse checks below would then
    // fail for the wrong reason.
    ASSERT_GE(free_port, kLowestSavedMcpPort);
    // Neither text is bare digits, so a needless rewrite of the same port would show in the file.
    for (const std::string& text : {std::to_string(free_port) + "\n", "+" + std::to_string(free_port)}) {
        save_text(text);
        EXPECT_EQ(pick_mcp_port(), (McpPortChoice{free_port, false})) << text;
        EXPECT_EQ(saved_text(), text);
    }
}

TEST_F(McpPortFile, ATakenSavedPortIsReplacedByAFreshOne) {
    HeldPort taken(HeldPort::Listen::Yes);
    save_text(std::to_string(taken.port()));
    auto choice = pick_mcp_port();
    EXPECT_TRUE(choice.changed);
    EXPECT_NE(choice.port, 0);
    EXPECT_NE(choice.port, taken.port());
    EXPECT_EQ(saved_text(), std::to_string(choice.port));
}

TEST_F(McpPortFile, UnacceptableSavedTextIsReplaced) {
    // Each round starts by overwriting the valid port the previous round saved. The last text is
    // an empty file, which must count as unacceptable too.
    for (std::string text : {"1023", "80", "0", "65536", "70000", "-5", "letters", ""}) {
        save_text(text);
        auto choice = pick_mcp_port();
        EXPECT_TRUE(choice.changed) << text;
        EXPECT_NE(choice.port, 0) << text;
        EXPECT_EQ(saved_text(), std::to_string(choice.port)) << text;
    }
}

TEST_F(McpPortFile, AnUnwritableFileGivesAnUnsavedFreshPortWithoutAnError) {
    // A plain file where the folder should be: the save fails whoever runs the test.
    ASSERT_TRUE(platform::write_file_atomic(home_.home() / ".kestrune", "not a folder").has_value());
    // Only the save fails here, so the message about finding no free port must not be logged.
    logging::Capture capture;
    auto choice = pick_mcp_port();
    EXPECT_NE(choice.port, 0);
    EXPECT_TRUE(choice.changed);
    EXPECT_TRUE(capture.find("could not allocate a free loopback port; returning 0 (HTTP MCP unavailable, will fall back to stdio)").empty());
}

TEST(LoopbackBind, ATakenPortFailsAndPortZeroIsAssigned) {
    HeldPort taken(HeldPort::Listen::Yes);
    EXPECT_FALSE(bind_loopback_once(taken.port()).has_value());
    // Port zero asks the system to choose, and the result is the number it assigned.
    auto fresh = bind_loopback_once(0);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(*fresh, 0);
}

}  // namespace
}  // namespace kestrune::manifest
