// Telling Kestrune's hook definitions from the developer's in agents' hook files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integrations/recorder/recorder_command.hpp"
#include "integrations/recorder/recorder_ownership.hpp"
#include "integrations/strict_json.hpp"

namespace kestrune::testing {
namespace {

using namespace integrations::recorder;

integrations::OrderedJson parsed(const std::string& text) {
    auto value = integrations::parse_ordered_json(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : integrations::OrderedJson();
}

TEST(RecorderOwnership, CommandsAreCollectedInFileOrderRepeatsIncluded) {
    const auto value = parsed(R"({"a":[{"command":"one","x":{"command":"two"}}],"command":"three","command":"four",
                                  "b":{"command":{"command":"five"}}})");
    EXPECT_EQ(collect_hook_commands(value), (std::vector<std::string>{"one", "two", "three", "four", "five"}));
}

TEST(RecorderOwnership, Table) {
    const std::string ours = nlohmann::json(*recorder_command("p1", "antigravity", "stop")).dump();
    const std::string mine = R"("./my-hook.sh")";
    const std::vector<std::pair<std::string, RecorderOwnership>> cases = {
        {R"({"Stop":[{"command":)" + ours + R"(}],"enabled":true})", RecorderOwnership::Owned},
        {R"({"Stop":[{"hooks":[{"type":"command","command":)" + ours + R"(}]}]})", RecorderOwnership::Owned},
        {R"({"Stop":[{"command":)" + mine + R"(}]})", RecorderOwnership::Foreign},
        {R"({"Stop":[]})", RecorderOwnership::Foreign},
        {R"({"Stop":[{"command":)" + ours + R"(},{"command":)" + mine + R"(}]})", RecorderOwnership::Mixed},
        {"[{\"command\":" + ours + "}]", RecorderOwnership::Mixed},
        {R"({"Stop":[{"command":)" + ours + R"(}],"Other":[]})", RecorderOwnership::Mixed},
        {R"({"Stop":[{"command":)" + ours + R"(}],"note":"x"})", RecorderOwnership::Mixed},
        {R"({"Stop":[{"command":)" + ours + R"(,"command":1}]})", RecorderOwnership::Mixed},
        {R"({"Stop":[{"hooks":[]},{"command":)" + ours + R"(}]})", RecorderOwnership::Mixed},
    };
    for (const auto& [text, ownership] : cases) EXPECT_EQ(recorder_ownership(parsed(text)), ownership) << text;
}

}  // namespace
}  // namespace kestrune::testing
