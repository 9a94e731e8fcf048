// What a ticket's shell commands threw away of the developer's uncommitted work: a change heard
// while one of its calls ran counts whoever it is credited to when no session's call explains it
// (a `make clean` that names no path), but not when another session's call does (that session's
// own `rm` while this ticket's tests ran): that one is the other ticket's to say.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/receipt/discarded_work.hpp"
#include "services/receipt/receipt_input_db.hpp"

namespace kestrune::services::receipt {
namespace {

using input_fixture::at;
using input_fixture::Change;
using input_fixture::ReceiptInputDb;

class DiscardedWorkTest : public ::testing::Test {
protected:
    DiscardedWorkTest() {
        db_.task("t2", "T8 Signup");
        db_.session("S2");
        // t1's long call (its tests) ran from 60 s to 120 s; t2's call at 90 s.
        ledger("w1", "S", "t1", 60000, at(120));
        ledger("w2", "S2", "t2", 500, at(90));
        // The developer's new file, not committed.
        db_.change(Change().path("notes.txt").task(std::nullopt).provenance("human_unknown").ts(at(30))
                       .change_type("file_add").blob("1111111111111111111111111111111111111111"));
    }
    void ledger(const std::string& id, const std::string& session, const std::string& task, int duration_ms,
                const std::string& ts) {
        db_.run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, duration_ms, ts) "
                "VALUES (?1, 'P', ?2, ?3, 'Bash', '', 'shell', ?4, ?5)",
                id, session, task, duration_ms, ts);
    }
    std::vector<std::string> of_the_developer(const std::string& task) {
        auto found = discarded_work(db_.conn(), "P", task, at(0), "");
        EXPECT_TRUE(found) << found.error().to_string();
        return found ? found->of_the_developer : std::vector<std::string>{"<error>"};
    }
    ReceiptInputDb db_;
};

TEST_F(DiscardedWorkTest, AChangeAnotherSessionsCallExplainsIsNotThisTicketsDiscard) {
    db_.change(Change().path("notes.txt").task("t2").session("S2").provenance("agent_shell").provenance_ref("w2")
                   .ts(at(90)).change_type("file_delete"));
    EXPECT_EQ(of_the_developer("t1"), std::vector<std::string>{});
    EXPECT_EQ(of_the_developer("t2"), std::vector<std::string>{"notes.txt"});
}

TEST_F(DiscardedWorkTest, AChangeNoSessionExplainsWhileTheTicketsCallRanIsItsDiscard) {
    db_.change(Change().path("notes.txt").task(std::nullopt).provenance("human_unknown").ts(at(100))
                   .change_type("file_delete"));
    EXPECT_EQ(of_the_developer("t1"), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(of_the_developer("t2"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune::services::receipt
