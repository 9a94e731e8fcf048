// Plugin calls from the page: judged before anything runs, and links opened only as one argument
// of the opener, never through a shell. The opener is a recording script here.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/command_authority.hpp"
#include "shell/link_opener.hpp"
#include "shell/plugin_calls.hpp"
#include "support/isolated_home.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A leading dash is reported before the scheme is considered: "--help" fails both rules and gets
// the dash message. An opener could read such a text as an option.
TEST(CheckLinkTest, OnlyPlainWebAndMailAddresses) {
    struct Case {
        std::string_view url;
        std::string_view refusal;  // empty: allowed
    };
    // The scheme is matched without regard to case, but needs something after it, and a leading
    // blank is not trimmed. Blanks and non-ASCII text further in are allowed. The bytes C2 85 are
    // valid UTF-8 for the control character U+0085, so they count as a control character, while FF
    // can never occur in UTF-8. The NUL case passes its length, 20 characters plus the NUL,
    // because a plain literal would end before the NUL and be an allowed address.
    const Case cases[] = {
        {"https://example.com/path?q=1#top", ""},
        {"http://localhost:8080/", ""},
        {"mailto:dev@example.com?subject=Hi", ""},
        {"HTTPS://EXAMPLE.COM", ""},
        {"https://example.com/caf\xC3\xA9 menu", ""},
        {"-https://example.com", "refused to open a link that begins with \"-\""},
        {"--help", "refused to open a link that begins with \"-\""},
        {"https://example.com/\nX-Injected: 1", "refused to open a link that holds control characters"},
        {"https://example.com/\t", "refused to open a link that holds control characters"},
        {std::string_view("https://example.com/\0", 21), "refused to open a link that holds control characters"},
        {"https://example.com/\x7F", "refused to open a link that holds control characters"},
        {"https://example.com/\xC2\x85", "refused to open a link that holds control characters"},
        {"https://example.com/\xFF", "refused to open a link that is not valid UTF-8"},
        {"tel:+4930123456", "refused to open a link that is not an http, https or mailto address"},
        {"file:///etc/passwd", "refused to open a link that is not an http, https or mailto address"},
        {"/etc/passwd", "refused to open a link that is not an http, https or mailto address"},
        {"javascript:alert(1)", "refused to open a link that is not an http, https or mailto address"},
        {" https://example.com", "refused to open a link that is not an http, https or mailto address"},
        {"https://", "refused to open a link that is not an http, https or mailto address"},
        {"", "refused to open a link that is not an http, https or mailto address"},
    };
    for (const Case& c : cases) {
        const auto checked = check_link(c.url);
        if (c.refusal.empty()) {
            // The streamed part is evaluated only when the expectation fails, so error() is not
            // read from a successful result.
            EXPECT_TRUE(checked.has_value()) << c.url << ": " << checked.error();
        } else {
            // Has to be an ASSERT: the lines below read error(), which exists only on a refusal.
            ASSERT_FALSE(checked.has_value()) << c.url;
            EXPECT_EQ(checked.error().to_string(), c.refusal) << c.url;
            EXPECT_EQ(checked.error().kind(), AppError::Kind::Invalid) << c.url;
        }
    }
}

// Points the opener setting at a script that writes each argument it gets on a line of its own.
class RecordingOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The script writes to a .tmp file and renames it when done, so whoever sees the record
        // file sees all of it. The unnamed stream closes at the end of this statement, which
        // leaves the script complete before anything can start it.
        std::ofstream(script_) << "#!/bin/sh\nfor arg in \"$@\"; do printf '%s\\n' \"$arg\"; done > \"" << record_.string()
                               << ".tmp\"\nmv \"" << record_.string() << ".tmp\" \"" << record_.string() << "\"\n";
        // A file made by ofstream is not executable, and the opener is started as a program.
        fs::permissions(script_, fs::perms::owner_all);
        env_.set(std::string(kOpenerSetting), script_.string());
    }
    // The recorded arguments, once the opener has run.
    std::optional<std::string> recorded() const {
        // The opener is a separate process that may still be running when the call returns, so the
        // record is polled for up to 5 seconds. On timeout the empty optional differs from the
        // expected text and the test fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!fs::exists(record_)) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        std::ifstream in(record_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Must be declared before script_ and record_: members are initialized in declaration order
    // and both paths are built from this folder.
    testing::TempFolder folder_{"opener"};
    fs::path script_ = folder_.path() / "opener.sh";
    fs::path record_ = folder_.path() / "opened.txt";
    testing::ScopedEnv env_;
    const app::CommandAuthority authority_ = app::CommandAuthority::main_window_grant();
};

TEST_F(RecordingOpenerTest, TheAddressIsTheOpenersOnlyArgument) {
    // Blanks, quotes and shell syntax stay inside the one argument.
    const std::string url = "https://example.com/a b?x='1'&y=$(touch pwned);z=`id`";
    // The arguments repeat url inside JSON. None of its characters needs JSON escaping, so the
    // decoded path must equal url exactly.
    auto answer = run_plugin_call(authority_, {kShellOpenCommand, "main", "main", true},
                                  R"({"path":"https://example.com/a b?x='1'&y=$(touch pwned);z=`id`"})");
    // The outer optional tells whether this was a plugin call at all; ok inside it tells whether
    // the call succeeded.
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << answer->body;
    EXPECT_EQ(answer->body, "null");
    EXPECT_EQ(recorded(), url + "\n");
    EXPECT_FALSE(fs::exists(folder_.path() / "pwned"));
}

TEST_F(RecordingOpenerTest, RefusedCallsStartNothing) {
    struct Case {
        const char* what;
        app::PluginCall call;
        std::string args;
        std::string answer;
    };
    // The last flag of a call tells whether it comes from the program's own page. With false, even
    // a valid link gets the ACL answer, the same text as for a command that was not granted. A
    // granted command that the headless shell does not carry out gets a different message, so the
    // two cases can be told apart.
    const Case cases[] = {
        {"leading dash", {kShellOpenCommand, "main", "main", true}, R"({"path":"-https://x.org"})",
         "refused to open a link that begins with \"-\""},
        {"file path", {kShellOpenCommand, "main", "main", true}, R"({"path":"/etc/passwd"})",
         "refused to open a link that is not an http, https or mailto address"},
        {"no path", {kShellOpenCommand, "main", "main", true}, R"({"url":"https://x.org"})",
         "invalid args `path` for command `plugin:shell|open`: command plugin:shell|open missing required key path"},
        {"another origin", {kShellOpenCommand, "main", "main", false}, R"({"path":"https://x.org"})",
         "Command plugin:shell|open not allowed by ACL"},
        {"spawning a process", {"plugin:shell|execute", "main", "main", true}, R"({"program":"sh"})",
         "Command plugin:shell|execute not allowed by ACL"},
        {"a page's alert", {"plugin:dialog|message", "main", "main", true}, R"({"message":"hi"})",
         "Command plugin:dialog|message not allowed by ACL"},
        {"granted but not carried headless", {"plugin:window|is_maximized", "main", "main", true}, "{}",
         "Command plugin:window|is_maximized is not available in the headless shell"},
    };
    for (const Case& c : cases) {
        auto answer = run_plugin_call(authority_, c.call, c.args);
        ASSERT_TRUE(answer.has_value()) << c.what;
        // A refusal is still an answer, with ok false and the reason as its body, so the page
        // learns why. An empty optional would pass the command on to the dispatch instead.
        EXPECT_FALSE(answer->ok) << c.what;
        EXPECT_EQ(answer->body, c.answer) << c.what;
    }
    EXPECT_FALSE(fs::exists(record_));
}

TEST_F(RecordingOpenerTest, AMissingOpenerIsReportedToThePage) {
    // Replaces the recording script that SetUp installed with a path in the test's own folder
    // where no file was created.
    env_.set(std::string(kOpenerSetting), (folder_.path() / "no-such-opener").string());
    auto opened = open_link("https://example.com");
    ASSERT_FALSE(opened.has_value());
    // Only the start of the message is compared, which leaves the path and the system's reason
    // free to vary.
    EXPECT_TRUE(opened.error().to_string().starts_with("could not open the link: cannot start")) << opened.error();
}

TEST(PluginCallsTest, ProgramCommandsAreLeftToTheDispatch) {
    const auto authority = app::CommandAuthority::main_window_grant();
    // The name has no "plugin:" prefix, so the result is empty rather than a refusal, even though
    // the own-page flag is false.
    EXPECT_FALSE(run_plugin_call(authority, {"wait_for_boot", "main", "main", false}, "{}").has_value());
}

TEST(PluginCallsTest, OwnPageMeansNoOriginOrThisServersOrigin) {
    EXPECT_TRUE(from_own_page(std::nullopt, "127.0.0.1:4321"));
    EXPECT_TRUE(from_own_page("http://127.0.0.1:4321", "127.0.0.1:4321"));
    EXPECT_FALSE(from_own_page("http://127.0.0.1:4322", "127.0.0.1:4321"));
    EXPECT_FALSE(from_own_page("https://evil.example", "127.0.0.1:4321"));
    EXPECT_FALSE(from_own_page("null", "127.0.0.1:4321"));
    EXPECT_FALSE(from_own_page("http://", ""));
}

}  // namespace
}  // namespace kestrune::shell
