// Canary checks: which stored canary a drain sends (oldest first, one per drain, in-flight ones
// passed over), what each kind of judge reply does to it (stored, attempt counted, left pending),
// the row dropped at the attempt limit, the failures found before anything is sent, and an outcome
// stored beside another connection's write lock.
#include "services/judgement/canary_check.hpp"

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/queries/canaries.hpp"
#include "db/databases.hpp"
#include "logging/log.hpp"
#include "services/judgement/judge_call.hpp"
#include "services/judgement/queue.hpp"
#include "services/policy/canary.hpp"
#include "services/policy/donor.hpp"
#include "support/libgit_repo.hpp"
#include "services/receipt/packet_forms.hpp"
#include "services/receipt/run.hpp"
#include "support/other_writer.hpp"
#include "judgement_fixture.hpp"

namespace kestrune::services::judgement::canary_check_test {
namespace {

using db::queries::Canary;
using db::queries::CanaryKind;
using db::queries::CanaryTier;

// The fixture plays the judge for a drain. A test queues replies in replies_, calls check(), then
// reads the outcome from the row, from the captured log and from what the scripted judge recorded
// in gateways_ and packets_.
class CanaryCheckTest : public judgement_fixture::JudgementTest {
protected:
    CanaryCheckTest() {
        context_->judge = [this](std::string_view gateway, const receipt::ZerkPacket& packet, std::stop_token) {
            // The judge can run on another thread, as in the write-lock test, where check() runs
            // under std::async. Tests read these vectors without the lock, so they must do so only
            // after the check has returned.
            std::lock_guard lock(judge_mutex_);
            gateways_.emplace_back(gateway);
            packets_.push_back(packet);
            // With no reply left the judge says signed out, which leaves zerk_p empty and counts
            // no attempt. A send the test did not expect therefore shows up in packets_, not in
            // the canary's row.
            JudgeReply reply = replies_.empty() ? JudgeReply(JudgeSignedOut{}) : replies_.front();
            if (!replies_.empty()) replies_.erase(replies_.begin());
            return reply;
        };
    }

    // Stores a canary on project P under the given receipt. A non-empty created_at replaces the
    // time the insert gave, so a test can set the order in which drains pick canaries. A failed
    // write throws and ends the test.
    Canary canary(const db::queries::TicketReceipt& host, CanaryKind kind, std::vector<std::string> paths = {},
                  std::string created_at = {}) {
        auto held = db::db_lock_guard(*db_, "test::canary");
        db::queries::NewCanary row{"P", host.id, kind, std::nullopt, paths, false};
        // A made-up id with the length of a SHA-1 commit id. A test that needs the donor's real
        // patch has to overwrite it with the id of a commit it made.
        if (kind == CanaryKind::Positive) row.donor_commit = std::string(40, 'd');
        auto stored = db::queries::insert_canary(*held.guard, row, CanaryTier::Cross);
        if (!stored) throw std::runtime_error(stored.error().to_string());
        if (!created_at.empty()) {
            auto moved = held.guard->execute("UPDATE canary SET created_at = ?2 WHERE id = ?1", stored->id, created_at);
            if (!moved) throw std::runtime_error(moved.error().to_string());
        }
        // This is the row as inserted. It is not read again after the UPDATE, so its creation time
        // does not show a created_at passed in.
        return *stored;
    }

    // Reads the canary afresh, because the Canary a test holds does not follow later stores. An
    // empty optional means the row is gone; a failed query throws from value().
    std::optional<Canary> row(const std::string& id) {
        auto held = db::db_lock_guard(*db_, "test::row");
        return db::queries::get_canary(*held.guard, id).value();
    }

    // The body must be valid JSON, or parse throws while the script is being built. A reply that
    // is not JSON is scripted as a JudgeRefused with status 200 instead.
    static JudgeReply answered(std::string body) {
        return JudgeAnswered{std::make_shared<const nlohmann::json>(nlohmann::json::parse(body))};
    }

    // Runs one drain's canary check on the calling thread, so the outcome can be read as soon as
    // it returns.
    void check() { check_canaries(*context_, "http://127.0.0.1:9"); }

    std::mutex judge_mutex_;
    std::vector<JudgeReply> replies_;
    std::vector<std::string> gateways_;
    std::vector<receipt::ZerkPacket> packets_;
};

// The value stored as zerk_p from this answer is 0.8, not the confidence of 0.9. An answer with a
// verdict and confidence but no probabilities counts as a failed attempt. The 2.5 ends up in the
// canary's credits.
constexpr const char* kAnswer =
    R"({"verdict":"off_plan","confidence":0.9,"probabilities":{"on_plan":0.1,"off_plan":0.8,"fix_spec":0.1},)"
    R"("files":{"0":0.8},"cost_credits":2.5})";

// Another connection (an outside writer, a sync engine's connection) holds the write lock when the
// canary's outcome is to be stored. A write that waited for it in SQLite's busy handler kept every
// request queued on the main lock for the whole busy timeout and then failed, the judge's answer
// lost. It is put off instead, a request goes in beside it, and it is stored once the lock goes.
TEST_F(CanaryCheckTest, AnOutcomeThatMeetsAnotherWritersLockIsPutOffBesideRequestsAndStoredOnceTheLockGoes) {
    struct Case {
        const char* name;
        JudgeReply reply;
        std::optional<double> zerk_p;
        std::int64_t attempts;
    };
    // One case stores an answer and the other counts an attempt, so both kinds of write meet the
    // held lock.
    const std::vector<Case> cases = {
        {"answer", answered(kAnswer), 0.8, 0},
        {"502", JudgeRefused{502, "BAD_GATEWAY"}, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto host = add_receipt();
        const Canary sent = canary(host, CanaryKind::Positive, {"lib/y.rs"});
        replies_ = {c.reply};
        // Taken only after the receipt and the canary are in. SQLite allows one writer at a time,
        // so their inserts could not go through while this lock is held.
        kestrune::testing::OtherWriter other(*db_);
        ASSERT_TRUE(other.held());
        const auto busy_timeout = other.busy_timeout();
        // Capturing starts before the check does, so the put-off line cannot be logged unseen.
        logging::Capture capture;
        // The check needs its own thread: this one has to watch for the put-off line, make a
        // request beside it and then release the lock.
        auto checked = std::async(std::launch::async, [this] { check(); });
        const auto [put_off, waited] = other.request_behind(capture, "zerk check store put off: another connection holds the write lock");
        // Must come before get(), which would otherwise wait for a store that needs the lock still
        // held here.
        other.let_go();
        checked.get();

        EXPECT_TRUE(put_off) << "the canary's store did not give up its turn beside another connection's write lock";
        // A request queued behind a store sitting in the busy handler would wait for about the
        // whole timeout, so half of it tells the two behaviours apart.
        EXPECT_LT(waited, busy_timeout / 2) << "a request waited behind the canary's store";
        const auto after = row(sent.id);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->zerk_p, c.zerk_p) << "the judge's answer was not stored once the lock went";
        EXPECT_EQ(after->attempts, c.attempts);
        exec("DELETE FROM canary");
    }
}

TEST_F(CanaryCheckTest, RepliesDecideWhatHappensToTheCanary) {
    struct Case {
        const char* name;
        JudgeReply reply;
        std::optional<double> zerk_p;
        std::int64_t attempts;
        const char* logged;
    };
    // Attempts matter because the row is dropped at their limit. Being signed out, rate limited or
    // unable to connect leaves the count at 0, so such spells do not use a canary up. Of the two
    // JudgeUnreachable cases only the one flagged true, a time-out, is counted.
    const std::vector<Case> cases = {
        {"answer", answered(kAnswer), 0.8, 0, nullptr},
        {"answer without probabilities",
         answered(R"({"verdict":"off_plan","confidence":0.9})"), std::nullopt, 1, "canary not answered; attempt counted"},
        {"not an answer", answered(R"({"verdict":"maybe"})"), std::nullopt, 1, "canary not answered; attempt counted"},
        {"401", JudgeRefused{401, "UNAUTHORIZED"}, std::nullopt, 0, "canary refused; left pending"},
        {"429", JudgeRefused{429, "RATE"}, std::nullopt, 0, "canary refused; left pending"},
        {"503", JudgeRefused{503, "BUSY"}, std::nullopt, 0, "canary refused; left pending"},
        {"502", JudgeRefused{502, "BAD_GATEWAY"}, std::nullopt, 1, "canary not answered; attempt counted"},
        {"400", JudgeRefused{400, "HTTP_400"}, std::nullopt, 1, "canary not answered; attempt counted"},
        {"2xx not JSON", JudgeRefused{200, "INVALID_RESPONSE"}, std::nullopt, 1, "canary not answered; attempt counted"},
        {"timed out", JudgeUnreachable{"no response within 120s", true}, std::nullopt, 1,
         "canary not answered; attempt counted"},
        {"connection failed", JudgeUnreachable{"connection refused", false}, std::nullopt, 0,
         "canary not sent: worker unreachable; left pending"},
        {"signed out", JudgeSignedOut{}, std::nullopt, 0, "canary not sent: signed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto host = add_receipt();
        const Canary sent = canary(host, CanaryKind::Positive, {"lib/y.rs"});
        replies_ = {c.reply};
        logging::Capture capture;
        check();
        const auto after = row(sent.id);
        // One counted attempt is below the limit, so the row must still be there in every case,
        // and it is dereferenced next.
        ASSERT_TRUE(after);
        EXPECT_EQ(after->zerk_p, c.zerk_p);
        EXPECT_EQ(after->attempts, c.attempts);
        if (c.logged != nullptr) {
            EXPECT_EQ(capture.find(c.logged).size(), 1u);
        }
        // A canary left pending would be older than the next case's and would take its reply.
        // After the 502 case, for example, the 400 would be answered to the wrong row.
        exec("DELETE FROM canary");
    }
    // The one answer stored its cost; the packet went to the drain's gateway with a canary turn id.
    ASSERT_FALSE(packets_.empty());
    // The front entries come from the first case, the usable answer, since the judge appends in
    // call order.
    EXPECT_EQ(gateways_.front(), "http://127.0.0.1:9");
    EXPECT_TRUE(packets_.front().turn_id.starts_with("zerk-canary-"));
}

TEST_F(CanaryCheckTest, AnswerKeepsItsCostAndIsNeverOverwritten) {
    const Canary sent = canary(add_receipt(), CanaryKind::Positive, {"lib/y.rs"});
    replies_ = {answered(kAnswer)};
    check();
    EXPECT_EQ(row(sent.id)->credits, 2.5);
    // Answered canaries are not listed again: nothing is sent.
    check();
    // The script is empty by now, but a second send would still have been recorded and made this
    // 2.
    EXPECT_EQ(packets_.size(), 1u);
    // The positive's packet judges the host's file and the transplanted one.
    ASSERT_EQ(packets_[0].unexplained.size(), 2u);
    EXPECT_EQ(packets_[0].unexplained[1].path, "lib/y.rs");
}

TEST_F(CanaryCheckTest, OldestFirstOnePerDrainAndInFlightOnesPassedOver) {
    const auto host = add_receipt();
    std::vector<Canary> made;
    // Dates run backwards against insertion: made[0] gets 9 January and made[8] gets 1 January, so
    // picking by row order alone would choose the wrong canary.
    for (int i = 0; i < 9; ++i) {
        made.push_back(canary(host, CanaryKind::Positive, {"lib/y.rs"}, fmt::format("2026-01-0{}T00:00:00.000Z", 9 - i)));
    }
    // The same time for the two oldest: row order decides.
    exec("UPDATE canary SET created_at = '2026-01-01T00:00:00.000Z' WHERE id = '" + made[7].id + "'");
    // Two answers for three checks: the last check is expected to send nothing.
    replies_ = {answered(kAnswer), answered(kAnswer)};
    check();
    // made[7] moved from 2 to 1 January and ties with made[8]; it was inserted first, so it goes
    // first.
    EXPECT_TRUE(row(made[7].id)->zerk_p);
    EXPECT_FALSE(row(made[8].id)->zerk_p);
    EXPECT_EQ(packets_.size(), 1u);

    {
        // The key must match the one the check claims under. The claim ends with this block, so
        // made[8] is free again afterwards.
        auto claimed = receipt::claim_in_flight("canary:" + made[8].id);
        ASSERT_TRUE(claimed);
        check();
    }
    EXPECT_FALSE(row(made[8].id)->zerk_p);
    // With made[8] claimed, the next oldest is made[6], dated 3 January. The check goes on to it
    // and does not end at the claimed one.
    EXPECT_TRUE(row(made[6].id)->zerk_p);

    // Everything listed in flight: nothing is checked.
    std::vector<receipt::InFlightGuard> claims;
    // The guards are kept in the vector because a claim lasts only as long as its guard.
    for (const auto& c : made) {
        if (auto claim = receipt::claim_in_flight("canary:" + c.id)) claims.push_back(std::move(*claim));
    }
    check();
    EXPECT_EQ(packets_.size(), 2u);
}

TEST_F(CanaryCheckTest, HostGoneCountsAttemptsUntilTheRowIsDropped) {
    const auto host = add_receipt();
    const Canary orphan = canary(host, CanaryKind::Positive, {"lib/y.rs"});
    exec("PRAGMA foreign_keys = OFF; DELETE FROM ticket_receipt; PRAGMA foreign_keys = ON;");
    logging::Capture capture;
    // The first two drains bring the count to 1 and 2; the third reaches the limit and removes the
    // row, yet still logs its attempt.
    for (int drain = 1; drain <= 3; ++drain) check();
    EXPECT_FALSE(row(orphan.id));
    const auto counted = capture.find("canary not answered; attempt counted");
    ASSERT_EQ(counted.size(), 3u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(counted[0], "why")), "HOST_GONE");
    EXPECT_TRUE(packets_.empty());
}

TEST_F(CanaryCheckTest, NothingUploadableIsCountedAndNotSent) {
    judgement_fixture::ReceiptSpec spec;
    spec.unexplained_json = R"([".env"])";
    spec.this_ticket = {".env"};
    // A negative brings no transplanted file, so .env is all its packet could hold. A positive
    // with lib/y.rs would still have something to send.
    const Canary negative = canary(add_receipt(spec), CanaryKind::Negative);
    logging::Capture capture;
    check();
    EXPECT_EQ(row(negative.id)->attempts, 1);
    const auto counted = capture.find("canary not answered; attempt counted");
    ASSERT_EQ(counted.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(counted[0], "why")), "NOTHING_UPLOADABLE");
    EXPECT_TRUE(packets_.empty());
}

TEST_F(CanaryCheckTest, StoringForACanaryGoneMeanwhileChangesNothing) {
    // The copy outlives its row, as it does in a drain when the canary is deleted while the judge
    // is being asked.
    const Canary gone = canary(add_receipt(), CanaryKind::Positive, {"lib/y.rs"});
    exec("DELETE FROM canary");
    logging::Capture capture;
    store_canary_answer(*context_, gone, 0.9, 1.0);
    fail_canary(*context_, gone.id, "502 X");
    EXPECT_TRUE(rows("SELECT id FROM canary").empty());
    // A missing row is not a failed store, so neither failure line may be logged.
    EXPECT_TRUE(capture.find("canary answer not stored").empty());
    EXPECT_TRUE(capture.find("canary attempt not counted").empty());
}

TEST_F(CanaryCheckTest, TwentyJudgedWithFourOfTenPositivesCaughtFreezeTheCalibration) {
    const auto host = add_receipt();
    {
        // The block releases the main lock before canary() below takes it itself.
        auto held = db::db_lock_guard(*db_, "test::seed");
        for (int i = 0; i < 19; ++i) {
            const bool positive = i < 9;
            // Nine positives and ten negatives make nineteen, one short of the twenty that are
            // judged.
            db::queries::NewCanary row{"P", host.id, positive ? CanaryKind::Positive : CanaryKind::Negative,
                                       std::nullopt, {}, false};
            auto stored = db::queries::insert_canary(*held.guard, row, CanaryTier::Cross);
            ASSERT_TRUE(stored) << stored.error();
            // Three of the nine positives caught at the locked threshold (2/3); the negatives pass.
            const double p = positive && i < 3 ? 0.9 : 0.1;
            // Written by the query directly, not through the service's store, so seeding does not
            // update the calibration. The empty result below confirms it.
            ASSERT_TRUE(db::queries::store_canary_answer(*held.guard, stored->id, p, std::nullopt));
        }
    }
    EXPECT_TRUE(rows("SELECT frozen FROM policy_calibration WHERE frozen = 1").empty());
    // The twentieth, a tenth positive, is caught: recall 4/10 is below half.
    canary(host, CanaryKind::Positive, {"lib/y.rs"});
    // The scripted 0.8 lies above the threshold of 2/3, so this positive counts as caught and
    // makes it four.
    replies_ = {answered(kAnswer)};
    logging::Capture capture;
    check();
    EXPECT_EQ(rows("SELECT frozen || '/' || frozen_reason FROM policy_calibration WHERE project_id = 'P'"),
              std::vector<std::string>{"1/recall"});
    EXPECT_EQ(capture.find("recall below half over the canary window: calibration frozen").size(), 1u);
}

TEST_F(CanaryCheckTest, TheTenthQueuedCheckMakesItsOwnReceiptAPositiveCanary) {
    kestrune::testing::LibgitRepo repo(folder_ / "repo");
    repo.write("lib/y.rs", "y");
    const std::string donor = repo.commit_all("unrelated");
    exec("INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo.path().string() + "')");
    // Commits made now count as a month old.
    const auto later = std::chrono::system_clock::now() + policy::kDonorMinAge + std::chrono::hours(24);
    // on_new_version reaches canary making through this hook. Replacing it lets the test pass its
    // own later time, captured by value.
    context_->make_canary = [this, later](const db::queries::TicketReceipt& receipt) {
        policy::make_canary(*db_, nullptr, receipt, later);
    };
    for (int i = 1; i <= 10; ++i) {
        judgement_fixture::ReceiptSpec spec;
        spec.built_at = fmt::format("2026-03-02T10:00:{:02}.000Z", i);
        on_new_version(*context_, add_receipt(spec));
        // Nine checks must leave the table empty, which pins the canary to the tenth and not
        // merely to somewhere among the ten.
        if (i == 9) {
            EXPECT_TRUE(rows("SELECT id FROM canary").empty());
        }
    }
    EXPECT_EQ(rows("SELECT kind || '/' || donor_commit || '/' || transplanted_paths_json FROM canary"),
              std::vector<std::string>{"positive/" + donor + "/[\"lib/y.rs\"]"});
    // The tenth check's slot has been used, so nothing is owed, and the kind due next has switched
    // to negative.
    EXPECT_EQ(rows("SELECT owed || '/' || next_kind || '/' || checks_seen FROM canary_slots"),
              std::vector<std::string>{"0/negative/10"});
}

TEST_F(CanaryCheckTest, ADonorFileIsSentWithTheDonorCommitFromTheRegisteredFolder) {
    // The project's folder is known only to the registry; the donor's patch and summary come from it.
    kestrune::testing::LibgitRepo repo(folder_ / "repo");
    repo.write("lib/y.rs", "donated line\n");
    // The message has a body so that the test can tell the summary line from the whole message.
    const std::string donor = repo.commit_all("Donor summary\n\nbody");
    auto registry_db = db::open_registry_db(folder_ / "registry.db");
    ASSERT_TRUE(registry_db) << registry_db.error();
    ASSERT_TRUE(registry_db->execute_batch("INSERT INTO account (id, email) VALUES ('acc', '');"
                                           "INSERT INTO project_registry (id, name, path, account_id) VALUES ('P', 'P', '" +
                                           repo.path().string() + "', 'acc');"));
    context_->registry = std::make_shared<JudgementContext::GuardedConnection>(
        std::make_unique<db::Connection>(std::move(*registry_db)));

    auto held_canary = canary(add_receipt(), CanaryKind::Positive, {"lib/y.rs"});
    // Replaces the made-up donor id with the real commit. There is only one canary, so no WHERE is
    // needed; held_canary keeps the old id, but the check reads the row.
    exec("UPDATE canary SET donor_commit = '" + donor + "'");
    replies_ = {answered(kAnswer)};
    check();
    ASSERT_EQ(packets_.size(), 1u);
    const auto& sent = packets_[0].unexplained;
    // Found by path because the host receipt's own file is in the list as well.
    const auto transplanted = std::find_if(sent.begin(), sent.end(), [](const auto& c) { return c.path == "lib/y.rs"; });
    ASSERT_NE(transplanted, sent.end());
    ASSERT_TRUE(transplanted->change);
    EXPECT_EQ(transplanted->change->commit_message, "Donor summary");
    // The leading plus marks an added line in a unified diff, so this shows the patch came from
    // the donor commit, which created the file.
    EXPECT_NE(transplanted->change->diff.find("+donated line"), std::string::npos) << transplanted->change->diff;
    EXPECT_TRUE(row(held_canary.id)->zerk_p);
}

}  // namespace
}  // namespace kestrune::services::judgement::canary_check_test
