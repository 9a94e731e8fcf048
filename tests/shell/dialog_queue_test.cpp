// The headless shell's dialogs: answers injected through the bridge reach the dialogs in order,
// an unanswered dialog ends as cancelled, and malformed answers are refused.
#include "shell/dialog_queue.hpp"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/headless_shell.hpp"

namespace kestrune::shell {
namespace {

using namespace std::chrono_literals;
using Kind = ipc::SaveChoice::Kind;

const ipc::SaveDialog kDialog{"kestrune-logs-1.zip", "ZIP Archive", {"zip"}};

TEST(DialogQueueTest, BridgeAnswersAreQueuedForTheNextDialogs) {
    auto shell = std::make_shared<HeadlessShell>(ShellConfig{});
    struct Case {
        std::string body;
        int status;
        std::optional<Kind> queued;
        std::string location;
    };
    const Case cases[] = {
        {R"({"path":"/home/u/logs.zip"})", 200, Kind::Path, "/home/u/logs.zip"},
        {R"({"location":"smb://nas/logs.zip"})", 200, Kind::OtherLocation, "smb://nas/logs.zip"},
        {R"({"cancel":true})", 200, Kind::Cancelled, ""},
        {R"({})", 200, std::nullopt, ""},
        {R"({"cancel":false})", 400, std::nullopt, ""},
        {R"({"path":""})", 400, std::nullopt, ""},
        {R"({"path":7})", 400, std::nullopt, ""},
        {R"({"path":"/a.zip","cancel":true})", 400, std::nullopt, ""},
        {R"({"file":"/a.zip"})", 400, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto response = answer_dialog(*shell, nlohmann::json::parse(c.body));
        EXPECT_EQ(response.status, c.status) << c.body;
        if (c.status == 400) {
            EXPECT_EQ(response.body, "dialog needs one of `path` or `location` (a string) or `cancel` (true)");
        }
    }
    // In the order given; the refused ones queued nothing.
    for (const auto& c : cases) {
        if (!c.queued) continue;
        auto choice = dialog_queue(*shell)->show_save(kDialog, 0ms);
        EXPECT_EQ(choice.kind, *c.queued) << c.body;
        EXPECT_EQ(choice.location, c.location) << c.body;
    }
    EXPECT_EQ(dialog_queue(*shell)->show_save(kDialog, 0ms).kind, Kind::Cancelled) << "nothing left";

    auto shown = nlohmann::json::parse(answer_dialog(*shell, nlohmann::json::object()).body);
    ASSERT_EQ(shown["shown"].size(), 4u);
    EXPECT_EQ(shown["shown"][0],
              nlohmann::json::parse(R"({"file_name":"kestrune-logs-1.zip","filters":[{"name":"ZIP Archive","extensions":["zip"]}]})"));
}

TEST(DialogQueueTest, AnOpenDialogTakesTheAnswerGivenWhileItWaits) {
    DialogQueue queue;
    std::thread user([&queue] {
        std::this_thread::sleep_for(20ms);
        queue.answer({Kind::Path, "/tmp/late.zip"});
    });
    auto choice = queue.show_save(kDialog, 10s);
    user.join();
    EXPECT_EQ(choice.kind, Kind::Path);
    EXPECT_EQ(choice.location, "/tmp/late.zip");
}

}  // namespace
}  // namespace kestrune::shell
