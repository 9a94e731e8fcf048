// The start's queue file: what one start wrote, the next one reads back, whatever cut it short.
#include "startup/start_hook_journal.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::startup {
namespace {

namespace fs = std::filesystem;

// Writes hook calls and refusals to a queue file and reads them back through a newly opened
// journal, as the next start would. The request built here carries the session in its query and a
// token header that must not reach the disk. A journal is closed by leaving its block before the
// same path is opened again, so what the next one returns comes from the file alone.
net::HttpRequest hook_head(const std::string& session) {
    net::HttpRequest head;
    head.method = "POST";
    head.path = "/api/v1/internal/hook/tool-use";
    head.target = head.path + "?s=" + session;
    head.query = "s=" + session;
    head.headers.add("X-Kestrune-Local-Token", "secret-of-the-run");
    head.headers.add("Content-Type", "application/json");
    return head;
}

// Keeps the journal's order, so comparing the result with a plain vector also checks arrival
// order.
std::vector<std::string> carried_bodies(StartHookJournal& journal) {
    std::vector<std::string> bodies;
    for (auto& call : journal.take_carried()) bodies.push_back(call.body);
    return bodies;
}

class StartHookJournalTest : public ::testing::Test {
protected:
    // Returns null after a failed open. The check is an EXPECT because an ASSERT cannot be used in
    // a function that returns a value, so callers assert the pointer before using it.
    std::unique_ptr<StartHookJournal> open() {
        auto journal = StartHookJournal::open(path_);
        EXPECT_TRUE(journal) << (journal ? "" : journal.error().to_string());
        return journal ? std::move(*journal) : nullptr;
    }

    testing::TempFolder folder_{"start-hooks"};
    // Must stay below folder_, since members are initialised in the order they are declared.
    fs::path path_ = folder_ / "data" / std::string(kStartHookJournalName);
};

// A call comes back whole in arrival order, with every header but the run's token; the file is the
// program's own secret.
TEST_F(StartHookJournalTest, CallsComeBackInOrderWithoutTheToken) {
    {
        auto journal = open();
        ASSERT_TRUE(journal);
        EXPECT_TRUE(journal->take_carried().empty());
        // The empty body must come back as a call of its own, and the control bytes must survive
        // unchanged.
        for (const char* body : {R"({"n":1})", "", "{\"n\":3,\"binary\":\"\x01\x02\"}"}) {
            ASSERT_TRUE(journal->append(hook_head(body), body));
        }
    }
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto journal = open();
    ASSERT_TRUE(journal);
    auto carried = journal->take_carried();
    ASSERT_EQ(carried.size(), 3u);
    EXPECT_EQ(carried[0].body, R"({"n":1})");
    EXPECT_EQ(carried[1].body, "");
    EXPECT_EQ(carried[2].body, "{\"n\":3,\"binary\":\"\x01\x02\"}");
    const net::HttpRequest& head = carried[0].head;
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.path, "/api/v1/internal/hook/tool-use");
    EXPECT_EQ(head.query, R"(s={"n":1})");
    EXPECT_EQ(head.headers.find("X-Kestrune-Local-Token"), nullptr);
    // Added as "Content-Type" and found in lower case: header names are matched without regard to
    // case.
    ASSERT_NE(head.headers.find("content-type"), nullptr);
    EXPECT_EQ(*head.headers.find("content-type"), "application/json");
    // Searches the raw file, so a token that was stored and merely left out on reading would be
    // caught too.
    EXPECT_EQ(platform::read_file(path_)->find("secret-of-the-run"), std::string::npos);
}

// What a kill can leave: a last record cut anywhere (never answered, so dropped) and calls passed
// on before it (not passed on again); what follows a cut is read whole at the start after.
TEST_F(StartHookJournalTest, ACutLastCallIsDroppedAndPassedCallsAreNotCarried) {
    {
        auto journal = open();
        ASSERT_TRUE(journal);
        for (const char* body : {"a", "b", "c", "d"}) ASSERT_TRUE(journal->append(hook_head(body), body));
        // One mark covers one call from the front, here "a".
        ASSERT_TRUE(journal->mark_passed());
    }
    const auto whole = fs::file_size(path_);
    // The mark was made after "d" was written, yet cutting the tail costs "d" and not the mark, as
    // the next start's "b" and "c" show.
    fs::resize_file(path_, whole - 3);
    {
        auto journal = open();
        ASSERT_TRUE(journal);
        EXPECT_EQ(carried_bodies(*journal), (std::vector<std::string>{"b", "c"}));
        // Passes "b", the first carried call. "e" is then added where the cut record of "d" was,
        // so the third start finds "c" and "e".
        ASSERT_TRUE(journal->mark_passed());
        ASSERT_TRUE(journal->append(hook_head("e"), "e"));
    }
    auto journal = open();
    ASSERT_TRUE(journal);
    EXPECT_EQ(carried_bodies(*journal), (std::vector<std::string>{"c", "e"}));
    journal->remove();
    EXPECT_FALSE(fs::exists(path_));
}

// Refusals are counted by every start until one hands them on; a file of another kind is set aside.
TEST_F(StartHookJournalTest, RefusalsStayUntilHandedOnAndAForeignFileIsSetAside) {
    {
        auto journal = open();
        ASSERT_TRUE(journal);
        ASSERT_TRUE(journal->append(hook_head("a"), "a"));
        ASSERT_TRUE(journal->append_refusal("p1", "s1"));
        ASSERT_TRUE(journal->append_refusal("p1", "s1"));
        ASSERT_TRUE(journal->append_refusal("p2", ""));
    }
    // Two starts in a row read the same counts, because taking refusals does not remove them from
    // the file. The two for p1 and s1 merge into one entry with count 2.
    for (int start = 0; start < 2; ++start) {
        auto journal = open();
        ASSERT_TRUE(journal);
        const auto refusals = journal->take_refusals();
        ASSERT_EQ(refusals.size(), 2u) << "start " << start;
        EXPECT_EQ(refusals[0].project_id, "p1");
        EXPECT_EQ(refusals[0].session_id, "s1");
        EXPECT_EQ(refusals[0].count, 2u);
        EXPECT_EQ(refusals[1].project_id, "p2");
        EXPECT_EQ(refusals[1].count, 1u);
        EXPECT_EQ(carried_bodies(*journal), std::vector<std::string>{"a"});
    }
    {
        auto journal = open();
        ASSERT_TRUE(journal);
        // Drops the refusals only; the carried call "a" stays in the file and "b" is queued behind
        // it.
        ASSERT_TRUE(journal->forget_refusals());
        ASSERT_TRUE(journal->append(hook_head("b"), "b"));
    }
    {
        auto journal = open();
        ASSERT_TRUE(journal);
        EXPECT_TRUE(journal->take_refusals().empty());
        EXPECT_EQ(carried_bodies(*journal), (std::vector<std::string>{"a", "b"}));
    }

    ASSERT_TRUE(platform::write_file_atomic(path_, "not a queue of ours"));
    auto journal = open();
    ASSERT_TRUE(journal);
    EXPECT_TRUE(journal->take_carried().empty());
    // The foreign content is kept whole under a new name, while the journal itself opens empty.
    EXPECT_EQ(*platform::read_file(path_.string() + ".unreadable"), "not a queue of ours");
}

}  // namespace
}  // namespace kestrune::startup
