// Canary making: what a freshly queued receipt becomes when its project owes a canary (kinds
// alternating, the preferred tier, the refusals and their carried slot, an error undoing the whole
// attempt), and the judge input of a stored canary (transplanted files, the negative's own
// uploadable files, the donor commit's summary).
#include "services/policy/canary.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "logging/log.hpp"
#include "services/judgement/packet.hpp"
#include "services/policy/donor.hpp"
#include "services/receipt/sections.hpp"
#include "support/libgit_repo.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::policy::canary_test {
namespace {

using db::queries::Canary;
using db::queries::TicketReceipt;
using Clock = std::chrono::system_clock;

// Far enough ahead that every commit made by the test is an old one.
Clock::time_point month_later() { return Clock::now() + kDonorMinAge + std::chrono::hours(24); }

// The list is joined by hand: an output longer than the opening bracket means an element is
// already there, so two paths get a comma between them and an empty list stays []. Nothing is
// escaped, so a path passed here must hold no quote or backslash.
std::string json_list(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (const auto& p : paths) out += (out.size() > 1 ? ",\"" : "\"") + p + "\"";
    return out + "]";
}

// Each test gets its own folder, migrated database, project and ticket T1. Slots, ledger rows and
// a repository are left out on purpose: a test adds just what its case needs, and a missing one is
// itself a condition under test.
class CanaryMakingTest : public ::testing::Test {
protected:
    // The project id is the running test's name. It is pasted into SQL without quoting, which
    // works because a gtest name is a plain C++ identifier.
    CanaryMakingTest()
        : project_(::testing::UnitTest::GetInstance()->current_test_info()->name()),
          db_(std::make_shared<db::DbMutex>(kestrune::testing::migrated_main_db(folder_ / "kestrune.db"))) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('" + project_ + "', 'P', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', '" + project_ + "', 'one', 1);"
             "INSERT INTO task (id, phase_id, name, acceptance_criteria) VALUES ('T1', 'PH', 'Parser', '- parses');");
    }

    // The lock is held for this one call, so a test that holds its own guard must go through that
    // guard instead. ASSERT_TRUE returns from this helper only: after a failed statement the test
    // body carries on.
    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::exec");
        auto done = held.guard->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::rows");
        return kestrune::testing::query_rows(*held.guard, sql);
    }
    // Shows the slot row as one string, such as "1/positive/same_dir" for one canary owed, a
    // positive next, same_dir preferred. No project filter is needed, since each database holds
    // one project.
    std::string slots() {
        auto r = rows("SELECT owed || '/' || next_kind || '/' || next_tier FROM canary_slots");
        return r.empty() ? "<none>" : r.front();
    }

    // The ticket's own files fill section one and the unexplained list, and the touched list too
    // unless a text is given. That text is stored as it stands, so a test can plant JSON that is
    // no list of paths.
    TicketReceipt add_receipt(const std::vector<std::string>& own, std::string touched = {}) {
        receipt::Sections sections;
        sections.this_ticket = own;
        db::queries::NewReceipt row;
        row.task_id = "T1";
        row.project_id = project_;
        row.trigger = "review";
        row.built_at = "2026-03-02T10:00:00.000Z";
        row.judge = "deterministic-v1";
        row.content_hash = "h";
        row.touched_json = touched.empty() ? json_list(own) : touched;
        row.explained_json = "[]";
        row.unexplained_json = json_list(own);
        row.facts_json = "[]";
        row.detector_json = "[]";
        row.sources_json = "{}";
        row.proposal = "review";
        row.sections_json = receipt::serialize_sections(sections);
        // One guard spans the insert and the read, so the caller gets the receipt as the database
        // stored it, id included, and not the row built above.
        auto held = db::db_lock_guard(*db_, "test::add_receipt");
        auto id = db::queries::insert_receipt(*held.guard, row);
        if (!id) throw std::runtime_error(id.error().to_string());
        return db::queries::find_receipt(*held.guard, *id).value().value();
    }

    // Adds a new row and does not update an old one, so the tests that loop over cases delete
    // canary_slots before they owe again.
    void owe(int owed, const char* next_kind = "positive", const char* next_tier = "same_dir") {
        exec(fmt::format("INSERT INTO canary_slots (project_id, owed, next_kind, checks_seen, next_tier) "
                         "VALUES ('{}', {}, '{}', 10, '{}')",
                         project_, owed, next_kind, next_tier));
    }
    // The task is pasted as raw SQL, which is why the default carries its own quotes; that leaves
    // room for NULL. The write is dated 09:00, an hour before the receipt's built_at.
    void ledger(const std::string& path, const char* task = "'T1'") {
        exec(fmt::format("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, ts) "
                         "VALUES (lower(hex(randomblob(16))), '{}', 's', {}, 'Write', '{}', 'file', "
                         "'2026-03-02T09:00:00.000Z')",
                         project_, task, path));
    }
    // The first call creates the repository and also connects the project to it; later calls
    // return the same one. A test that never calls this runs with no repository, so its positives
    // find no donor.
    kestrune::testing::LibgitRepo& repo() {
        if (!repo_) {
            repo_.emplace(folder_ / "repo");
            exec(fmt::format("INSERT INTO repo_connection (project_id, path) VALUES ('{}', '{}')", project_,
                             repo_->path().string()));
        }
        return *repo_;
    }

    // Nothing is returned to the test: the outcome of an attempt is read from the canary table,
    // the slot row and the captured log.
    void make(const TicketReceipt& receipt, Clock::time_point now = month_later()) {
        make_canary(*db_, nullptr, receipt, now);
    }
    // Sorted by rowid, so made[0] is the canary that was made first. The packet test relies on
    // this to tell its positive from its negative.
    std::vector<Canary> canaries() {
        auto held = db::db_lock_guard(*db_, "test::canaries");
        std::vector<Canary> out;
        for (const auto& id : kestrune::testing::query_rows(*held.guard, "SELECT id FROM canary ORDER BY rowid")) {
            out.push_back(db::queries::get_canary(*held.guard, id).value().value());
        }
        return out;
    }
    // Gives the reasons logged with a carried slot. Zero or several such lines give a marker text,
    // so a comparison fails with a readable value and front() is never called on an empty list.
    static std::string tried(const logging::Capture& capture) {
        const auto carried = capture.find("no canary made on this receipt; the owed slot is carried to the next check");
        if (carried.size() != 1) return "<not carried>";
        const auto* field = logging::find_field(carried.front(), "tried");
        return field ? std::get<std::string>(*field) : "<no field>";
    }

    // Order matters: db_ is opened inside folder_, so the folder must be built first. Members are
    // destroyed in reverse, so the repository and the fixture's hold on the database go before the
    // folder does.
    kestrune::testing::TempFolder folder_{"canary-making"};
    std::string project_;
    std::shared_ptr<db::DbMutex> db_;
    std::optional<kestrune::testing::LibgitRepo> repo_;
};

// The refusals as the log's tried field spells them: the kind, a colon, then the reason. Several
// are joined with "; " in the order they were tried.
const std::string kNoDonor = "positive: " + std::string(kNoDonorRefusal);
const std::string kNotClean = "negative: " + std::string(kNotCleanRefusal);

// The ledger row makes the ticket clean, so a negative would be possible; the zero in owed is the
// one thing that stops it.
TEST_F(CanaryMakingTest, NothingOwedWritesNothing) {
    const TicketReceipt r = add_receipt({"src/a.rs"});
    ledger("src/a.rs");
    owe(0);
    logging::Capture capture;
    make(r);
    EXPECT_TRUE(canaries().empty());
    EXPECT_EQ(slots(), "0/positive/same_dir");
    EXPECT_EQ(capture.find("canary slot paid meanwhile; nothing owed").size(), 1u);
}

TEST_F(CanaryMakingTest, WithoutARepositoryACleanTicketPaysWithANegative) {
    // The ledger row was stored with backslashes; it still vouches for the file.
    const TicketReceipt r = add_receipt({"src/a.rs", "src/b.rs"});
    ledger("src/a.rs");
    ledger("src\\b.rs");
    // Two are owed so that the payment shows as a count going from 2 to 1, not as a slot that is
    // merely empty.
    owe(2);
    make(r);
    const auto made = canaries();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].kind, "negative");
    EXPECT_EQ(made[0].tier, "cross");
    EXPECT_EQ(made[0].receipt_id, r.id);
    EXPECT_FALSE(made[0].donor_commit);
    EXPECT_TRUE(made[0].transplanted_paths.empty());
    // One slot paid; the positive is still next; the positive tier untouched.
    EXPECT_EQ(slots(), "1/positive/same_dir");
}

// No repository is connected, so the positive is refused in each case and the result hangs on the
// negative. The credential file is in the ledger and is still refused, so being vouched for is not
// enough; in the last case one unledgered file spoils the whole ticket.
TEST_F(CanaryMakingTest, UncleanSectionOneCarriesTheSlot) {
    struct Case {
        const char* name;
        std::vector<std::string> own;
        std::vector<std::string> ledgered;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"only a credential file", {".env"}, {".env"}},
        {"a file written outside the ticket's sessions", {"src/a.rs", "src/b.rs"}, {"src/a.rs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database. A ledger row left from an earlier case could vouch for a
        // file of the next one, and an old slot row would be read in place of the new one.
        exec("DELETE FROM write_ledger; DELETE FROM canary_slots;");
        for (const auto& p : c.ledgered) ledger(p);
        owe(1);
        logging::Capture capture;
        make(add_receipt(c.own));
        EXPECT_TRUE(canaries().empty());
        EXPECT_EQ(slots(), "1/positive/same_dir");
        EXPECT_EQ(tried(capture), kNoDonor + "; " + kNotClean);
    }
}

// The donor's only file is in lib and the ticket's only file is in src, so the same_dir preference
// cannot be met and the cross tier is taken instead.
TEST_F(CanaryMakingTest, OnlyACrossDonorMakesACrossPositiveAndTurnsTheTier) {
    repo().write("lib/y.rs", "y");
    const std::string donor = repo().commit_all("unrelated");
    const TicketReceipt r = add_receipt({"src/a.rs"});
    owe(1, "positive", "same_dir");
    make(r);
    const auto made = canaries();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].kind, "positive");
    EXPECT_EQ(made[0].tier, "cross");
    EXPECT_EQ(made[0].donor_commit, donor);
    EXPECT_EQ(made[0].transplanted_paths, (std::vector<std::string>{"lib/y.rs"}));
    EXPECT_FALSE(made[0].process_hit);
    // The next tier is the opposite of the tier just made, not of the one preferred: a cross
    // canary leaves same_dir next. The kind turns as well, from positive to negative.
    EXPECT_EQ(slots(), "0/negative/same_dir");
}

// One commit offers a file in the ticket's directory and one outside it, so both tiers are
// possible and the preference alone decides. Once same_dir is used, cross comes next.
TEST_F(CanaryMakingTest, SameDirPreferenceIsTakenAndFlipped) {
    repo().write("src/x.rs", "x");
    repo().write("lib/y.rs", "y");
    repo().commit_all("unrelated");
    owe(2, "positive", "same_dir");
    make(add_receipt({"src/a.rs"}));
    ASSERT_EQ(canaries().size(), 1u);
    EXPECT_EQ(canaries()[0].tier, "same_dir");
    EXPECT_EQ(slots(), "1/negative/cross");
}

// The limit counts the ticket's own files together with the transplanted ones. With one donor
// path, 39 own files make 40 and pass, while 40 make 41 and are refused.
TEST_F(CanaryMakingTest, FortyJudgedFilesAreTheMostAPositiveTransplantsInto) {
    repo().write("lib/y.rs", "y");
    repo().commit_all("one file");  // the donor brings exactly one path
    for (std::size_t own_files : {std::size_t{39}, std::size_t{40}}) {
        SCOPED_TRACE(own_files);
        // The canary of the first round has to go, or it would still be counted in the second,
        // where none may be made.
        exec("DELETE FROM canary; DELETE FROM canary_slots;");
        std::vector<std::string> own;
        for (std::size_t i = 0; i < own_files; ++i) own.push_back(fmt::format("src/f{}.rs", i));
        owe(1);
        logging::Capture capture;
        make(add_receipt(own));  // nothing ledgered: the negative cannot step in
        if (own_files + 1 <= kCanaryMaxJudgedFiles) {
            EXPECT_EQ(canaries().size(), 1u);
        } else {
            EXPECT_TRUE(canaries().empty());
            EXPECT_EQ(tried(capture), "positive: " + std::string(kTooManyFilesRefusal) + "; " + kNotClean);
        }
    }
}

// The receipt has no own files, so the negative is refused too and all three reasons end up in one
// line. The text "{}" is valid JSON but no list, which is what makes the walk fail.
TEST_F(CanaryMakingTest, AFailedWalkStillTriesANegativeAndIsReportedLast) {
    repo().write("lib/y.rs", "y");
    repo().commit_all("unrelated");
    owe(1);
    logging::Capture capture;
    make(add_receipt({}, "{}"));  // touched paths unreadable: the walk fails
    EXPECT_TRUE(canaries().empty());
    ASSERT_EQ(capture.find("canary donor walk failed; a negative is still tried").size(), 1u);
    const std::string reasons = tried(capture);
    // Only the start is compared, because the walk's own error text follows the last prefix.
    EXPECT_TRUE(reasons.starts_with(kNoDonor + "; " + kNotClean + "; donor walk failed: ")) << reasons;
}

// The ledger row is needed here: with an unclean ticket the attempt would end in a refusal and
// never reach the payment that the trigger blocks.
TEST_F(CanaryMakingTest, AFailedPaymentLeavesNeitherCanaryNorSlotChange) {
    const TicketReceipt r = add_receipt({"src/a.rs"});
    ledger("src/a.rs");
    owe(1);
    // In SQLite, RAISE(ABORT) backs out just the failing statement. A canary row already written
    // in the same attempt goes away only if make_canary rolls the whole attempt back.
    exec("CREATE TRIGGER refuse_payment BEFORE UPDATE OF owed ON canary_slots "
         "BEGIN SELECT RAISE(ABORT, 'payment refused'); END;");
    logging::Capture capture;
    make(r);
    EXPECT_TRUE(canaries().empty());
    EXPECT_EQ(slots(), "1/positive/same_dir");
    const auto failed = capture.find("canary not made");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(std::get<std::string>(*logging::find_field(failed.front(), "error")).find("payment refused"),
              std::string::npos);
}

// Follows two stored canaries of one receipt into the judge's input. The ticket holds an ordinary
// file and a credential file, both in the ledger, so the two kinds can be seen to treat the
// credential file differently.
TEST_F(CanaryMakingTest, PacketInputOfAStoredCanary) {
    repo().write("lib/y.rs", "y");
    const std::string donor = repo().commit_all("Donor summary line\n\nbody");
    const TicketReceipt r = add_receipt({"src/a.rs", ".env"});
    ledger("src/a.rs");
    ledger(".env");
    // Two slots are owed because each attempt pays one. The first attempt turns the next kind to
    // negative, which the second then makes.
    owe(2);
    make(r);  // positive (the only donor is cross)
    make(r);  // then negative
    const auto made = canaries();
    ASSERT_EQ(made.size(), 2u);
    // This guard lives to the end of the test, so the delete below uses it directly; exec would
    // ask for the same lock again.
    auto held = db::db_lock_guard(*db_, "test::input");

    auto positive = canary_packet_input(*held.guard, made[0]);
    ASSERT_TRUE(positive) << positive.error();
    ASSERT_TRUE(*positive);
    // A positive keeps the ticket's own files in order, .env included, and adds the transplanted
    // path at the end.
    EXPECT_EQ((*positive)->files, (std::vector<std::string>{"src/a.rs", ".env", "lib/y.rs"}));
    (*positive)->repo_root = repo().path().string();
    load_commit_file(**positive, made[0]);
    ASSERT_EQ((*positive)->file_commits.at("lib/y.rs").size(), 1u);
    // Only the first line of the donor's message becomes the summary; the body after the blank
    // line is left out.
    EXPECT_EQ((*positive)->file_commits.at("lib/y.rs")[0], (judgement::FileCommit{donor, "Donor summary line"}));

    // The negative judges only the ticket's own uploadable files.
    auto negative = canary_packet_input(*held.guard, made[1]);
    ASSERT_TRUE(negative && *negative);
    EXPECT_EQ((*negative)->files, (std::vector<std::string>{"src/a.rs"}));
    const auto before = (*negative)->file_commits;
    load_commit_file(**negative, made[1]);
    // A negative has no donor commit, so loading commits leaves its map as it was.
    EXPECT_EQ((*negative)->file_commits, before);

    // Without a root the donor is still recorded, with no summary.
    (*positive)->repo_root.reset();
    load_commit_file(**positive, made[0]);
    // The entry for the path is replaced, not added to: index 0 now has an empty summary where the
    // earlier load had put the donor's first line.
    EXPECT_EQ((*positive)->file_commits.at("lib/y.rs")[0], (judgement::FileCommit{donor, ""}));

    // The canary was copied out before, so it still names the deleted receipt. That gives a
    // successful result with nothing in it, not an error.
    ASSERT_TRUE(held.guard->execute("DELETE FROM ticket_receipt WHERE id = ?1", r.id));
    Canary orphan = made[0];
    auto gone = canary_packet_input(*held.guard, orphan);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

}  // namespace
}  // namespace kestrune::services::policy::canary_test
