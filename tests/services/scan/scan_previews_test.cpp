// The last scrub of a scan's items: whatever a stage left, no text of an item keeps a secret, read
// the way the item's readers decode it; an item with nothing to scrub keeps its bytes.
#include "services/scan/scan_previews.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/secret_samples.hpp"

namespace kestrune::services::scan::scan_previews_test {
namespace {

using kestrune::testing::readme_secrets;
using kestrune::testing::secrets_found;

// The key is joined at run time from two literals: the four-letter prefix and the 16 characters
// that follow it.
const std::string kAwsKey = std::string("AKIA") + "QWERTYUIOPASDF12";

TEST(ScrubScanItem, EveryTextOfAnItemIsScrubbedDecoded) {
    // The title and the content have separate expectations because both can hold a secret taken
    // from a scanned file.
    struct Case {
        const char* name;
        ScanItem item;
        std::string expected_title;
        std::string expected_content;
    };
    const std::vector<Case> cases = {
        {"a preview a stage stored as read",
         {"doc", "README.md", "README.md", R"({"preview":"id )" + kAwsKey + R"( here"})", 1.0},
         "README.md",
         R"({"preview":"id [REDACTED:aws_access_key] here"})"},
        {"a key spelt with a JSON escape",
         {"doc", "a.md", "a.md", R"({"preview":"\u0041KIAQWERTYUIOPASDF12"})", 1.0},
         "a.md",
         R"({"preview":"[REDACTED:aws_access_key]"})"},
        {"a title and a member name a stage derived from the file",
         {"tech_stack", "package.json", "Node.js " + kAwsKey, R"({"scripts":{")" + kAwsKey + R"(":"run"}})", 1.0},
         "Node.js [REDACTED:aws_access_key]",
         R"({"scripts":{"[REDACTED:aws_access_key]":"run"}})"},
        {"nested arrays and objects",
         {"environment", ".env.example", "env", R"({"raw":"","variables":[["x )" + kAwsKey + R"("]]})", 1.0},
         "env",
         R"({"raw":"","variables":[["x [REDACTED:aws_access_key]"]]})"},
        {"content that is not JSON is scrubbed as text",
         {"doc", "b.md", "b.md", "plain " + kAwsKey, 1.0},
         "b.md",
         "plain [REDACTED:aws_access_key]"},
        {"nothing to scrub: the bytes stay, member order and spacing included",
         {"route", "app/page.tsx", "page: /", R"({"route":"/","file":"app/page.tsx", "n":1.50})", 1.0},
         "page: /",
         R"({"route":"/","file":"app/page.tsx", "n":1.50})"},
    };
    // Each case is copied because the scrub edits the item in place and the list is const.
    for (Case c : cases) {
        scrub_scan_item(c.item);
        EXPECT_EQ(c.item.title, c.expected_title) << c.name;
        // Contents are compared byte for byte, not as parsed JSON. In the last case a parse and
        // dump would sort the members, drop the space and turn 1.50 into 1.5, so only an untouched
        // string passes.
        EXPECT_EQ(c.item.content, c.expected_content) << c.name;
    }
}

TEST(ScrubScanItem, TheFiveKindsOfAReadmeAreAllReplaced) {
    std::string preview;
    // The blank line after each sample keeps one secret's text from running into the next.
    for (const auto& sample : readme_secrets()) preview += sample.line + "\n\n";
    ScanItem item{"doc", "README.md", "README.md", nlohmann::json{{"preview", preview}}.dump(), 1.0};
    scrub_scan_item(item);
    EXPECT_EQ(secrets_found(item.content, readme_secrets()), std::vector<std::string>{}) << item.content;
    // An emptied preview would also pass the check above, so each rule's mark must be present too.
    // The marks hold no character that JSON escapes, so they can be looked up in the serialized
    // text directly.
    for (const char* rule : {"aws_access_key", "github_token", "slack_token", "generic_assignment", "private_key"}) {
        EXPECT_NE(item.content.find(std::string("[REDACTED:") + rule + "]"), std::string::npos) << rule;
    }
}

}  // namespace
}  // namespace kestrune::services::scan::scan_previews_test
