// The headless shell's dialogs: an answer reaches the open dialog it names and no other; an answer
// that comes too late or for a dialog that never opened is refused, never kept for the next one;
// an unanswered dialog ends as cancelled; malformed answers are refused.
#include "shell/dialog_queue.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/headless_shell.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Kind = ipc::DialogChoice::Kind;

const ipc::FileDialog kDialog{"kestrune-logs-1.zip", "ZIP Archive", {"zip"}};

// Waits for the answer to a dialog just opened, at most `timeout`, and closes it.
ipc::DialogChoice answer_within(DialogQueue& queue, std::uint64_t id, std::chrono::milliseconds timeout) {
    (void)queue.await_answer(id, timeout);
    return queue.close(id);
}

// Shows a dialog on its own thread, as a command's task would, and waits until it is open.
class OpenDialog {
public:
    OpenDialog(DialogQueue& queue, std::chrono::milliseconds timeout) {
        const auto before = queue.shown().size();
        thread_ = std::thread([&queue, timeout, this] { choice_ = answer_within(queue, queue.open(kDialog), timeout); });
        testing::eventually([&] { return queue.shown().size() != before; });
        id_ = queue.shown().back().id;
    }
    ~OpenDialog() {
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t id() const { return id_; }
    ipc::DialogChoice choice() {
        thread_.join();
        return choice_;
    }

private:
    std::thread thread_;
    std::uint64_t id_ = 0;
    ipc::DialogChoice choice_;
};

TEST(DialogQueueTest, TheBridgeAnswersTheOpenDialogItNames) {
    struct Case {
        std::string body;  // "{id}" stands for the open dialog's id
        Kind kind;
        std::string location;
    };
    const Case cases[] = {
        {R"({"id":{id},"path":"/home/u/logs.zip"})", Kind::Path, "/home/u/logs.zip"},
        {R"({"id":{id},"location":"smb://nas/logs.zip"})", Kind::OtherLocation, "smb://nas/logs.zip"},
        {R"({"id":{id},"cancel":true})", Kind::Cancelled, ""},
    };
    auto shell = std::make_shared<HeadlessShell>(ShellConfig{});
    for (const auto& c : cases) {
        OpenDialog open(*dialog_queue(*shell), 10s);
        std::string body = c.body;
        body.replace(body.find("{id}"), 4, std::to_string(open.id()));
        auto response = answer_dialog(*shell, json::parse(body));
        EXPECT_EQ(response.status, 200) << body << ": " << response.body;
        const auto choice = open.choice();
        EXPECT_EQ(choice.kind, c.kind) << body;
        EXPECT_EQ(choice.location, c.location) << body;
    }
    auto shown = json::parse(answer_dialog(*shell, json::object()).body)["shown"];
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], json::parse(R"({"id":1,"open":false,"kind":"save","file_name":"kestrune-logs-1.zip",
        "filters":[{"name":"ZIP Archive","extensions":["zip"]}]})"));
    EXPECT_EQ(shown[2]["id"], 3);
}

// A folder dialog nobody answers ends as cancelled after its time and is listed without the save
// dialog's name and filters.
TEST(DialogQueueTest, AnUnansweredFolderDialogIsCancelled) {
    auto shell = std::make_shared<HeadlessShell>(ShellConfig{});
    const auto choice = show_headless_dialog(*shell, ipc::folder_dialog(), 10ms);
    EXPECT_EQ(choice.kind, Kind::Cancelled);
    auto shown = json::parse(answer_dialog(*shell, json::object()).body)["shown"];
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], json::parse(R"({"id":1,"open":false,"kind":"folder"})"));
}

// While a page holds its event stream the dialog waits for its user beyond the unattended time;
// once the page is gone the unattended time runs again.
TEST(DialogQueueTest, AnOpenPageKeepsTheDialogWaiting) {
    auto shell = std::make_shared<HeadlessShell>(ShellConfig{});
    auto page = shell->events().subscribe();
    ASSERT_TRUE(page);
    auto shown = std::async(std::launch::async, [&] { return show_headless_dialog(*shell, ipc::folder_dialog(), 50ms); });
    // Six unattended times pass: a dialog that ran out while the page is open would be answered.
    ASSERT_EQ(shown.wait_for(300ms), std::future_status::timeout) << "cancelled although a page is open";
    ASSERT_EQ(answer_dialog(*shell, json{{"id", 1}, {"path", "/home/u/project"}}).status, 200);
    EXPECT_EQ(shown.get().location, "/home/u/project");

    const std::size_t shown_before = dialog_queue(*shell)->shown().size();
    auto unattended = std::async(std::launch::async, [&] { return show_headless_dialog(*shell, ipc::folder_dialog(), 50ms); });
    ASSERT_TRUE(testing::eventually([&] { return dialog_queue(*shell)->shown().size() > shown_before; }));  // it is open
    page.reset();
    EXPECT_EQ(unattended.get().kind, Kind::Cancelled);
}

TEST(DialogQueueTest, AnAnswerNeverReachesAnotherDialog) {
    auto shell = std::make_shared<HeadlessShell>(ShellConfig{});
    auto queue = dialog_queue(*shell);

    // Before any dialog: nothing to answer, and nothing is kept for the first one.
    auto early = answer_dialog(*shell, json{{"id", 1}, {"path", "/tmp/early.zip"}});
    EXPECT_EQ(early.status, 409);
    EXPECT_EQ(early.body, "dialog 1 is not open: it was answered, timed out or never shown");

    // A dialog nobody answers ends as cancelled; an answer after that is refused.
    EXPECT_EQ(answer_within(*queue, queue->open(kDialog), 10ms).kind, Kind::Cancelled);
    EXPECT_EQ(answer_dialog(*shell, json{{"id", 1}, {"path", "/tmp/late.zip"}}).status, 409);

    // The next dialog gets neither of the refused answers, and a second answer to it is refused.
    OpenDialog next(*queue, 10s);
    EXPECT_EQ(next.id(), 2u);
    EXPECT_EQ(answer_dialog(*shell, json{{"id", 1}, {"path", "/tmp/wrong.zip"}}).status, 409);
    EXPECT_EQ(answer_dialog(*shell, json{{"id", 2}, {"path", "/tmp/right.zip"}}).status, 200);
    EXPECT_EQ(answer_dialog(*shell, json{{"id", 2}, {"path", "/tmp/again.zip"}}).status, 409);
    const auto choice = next.choice();
    EXPECT_EQ(choice.kind, Kind::Path);
    EXPECT_EQ(choice.location, "/tmp/right.zip");
}

TEST(DialogQueueTest, MalformedAnswersAreRefused) {
    auto shell = std::make_shared<HeadlessShell>(ShellConfig{});
    OpenDialog open(*dialog_queue(*shell), 10s);
    for (const std::string body :
         {R"({"path":"/a.zip"})", R"({"id":1})", R"({"id":"1","path":"/a.zip"})", R"({"id":-1,"path":"/a.zip"})",
          R"({"id":1,"cancel":false})", R"({"id":1,"path":""})", R"({"id":1,"path":7})",
          R"({"id":1,"path":"/a.zip","cancel":true})", R"({"id":1,"file":"/a.zip"})"}) {
        auto response = answer_dialog(*shell, json::parse(body));
        EXPECT_EQ(response.status, 400) << body;
        EXPECT_EQ(response.body,
                  "dialog needs `id` (a shown dialog's number) and one of `path` or `location` (a string) or `cancel` (true)");
    }
    EXPECT_EQ(answer_dialog(*shell, json{{"id", open.id()}, {"cancel", true}}).status, 200);
    EXPECT_EQ(open.choice().kind, Kind::Cancelled);
}

}  // namespace
}  // namespace kestrune::shell
