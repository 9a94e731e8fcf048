// The verified check against a real HTTPS release feed on 127.0.0.1, with signatures made by the
// minisign tool: what the page gets answered, and what the pending state is left holding.
#include "updater/verified_check.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/builtin_config.hpp"
#include "support/isolated_home.hpp"
#include "support/release_feed_server.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::updater {
namespace {

using testing::release_manifest;

// Runs the check through the same configuration path as the program: the environment names the
// test feed and key, and `settings` reads them back. Each test gets its own feed, keys and pending
// state.
class VerifiedCheck : public ::testing::Test {
protected:
    VerifiedCheck() {
        for (const auto& [name, value] : feed_.env_for_program(keys_.pubkey_base64())) env_.set(name, value);
        // Removes the marker, so the tests run on the prod channel unless one sets it itself.
        env_.set("KESTRUNE_TEST_COHORT_MARKER", std::nullopt);
    }

    std::string download_url(const std::string& version) const { return feed_.url("/v" + version + "/kestrune.zip"); }
    // Serves a signed manifest of `version` at `path` (and its signature beside it).
    void publish(const std::string& version, const std::string& path = "/latest.json", const std::string& extra = "") {
        const auto manifest = release_manifest(version, download_url(version), "c2ln", extra);
        // Manifest and signature are two separate replies, and the signature covers exactly the
        // string served here. `extra` is put into the manifest as raw text, so it has to bring its
        // own trailing comma.
        feed_.put(path, manifest);
        feed_.put(path + ".sig", keys_.sign(manifest));
    }
    // Built anew on each call, so a change to the environment within a test takes effect at the
    // next check.
    CheckSettings settings(const std::string& running = "1.0.8") const {
        return CheckSettings{running, app::build_app_context()->config.plugins, cohort_marker(), {}};
    }
    std::string state() { return std::string(state_name((*pending_.state.lock())->name)); }

    testing::TempFolder dir_{"verified-check"};
    testing::MinisignKeys keys_{dir_.path() / "keys"};
    testing::MinisignKeys other_keys_{dir_.path() / "other"};
    testing::ReleaseFeedServer feed_{dir_.path() / "ca.pem"};
    testing::ScopedEnv env_;
    PendingUpdate pending_;
};

TEST_F(VerifiedCheck, OffersANewerSignedReleaseAndKeepsWhatTheInstallNeeds) {
    publish("1.0.9", "/latest.json", "  \"notes\": \"Faster\",\n  \"pub_date\": \"2026-12-01T10:00:00Z\",\n");
    auto answer = check_for_update_now(pending_, settings());
    ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
    // The answer renames the manifest's `pub_date` to `date`, and `currentVersion` is the running
    // version, not something the feed says.
    EXPECT_EQ(*answer, R"({"version":"1.0.9","currentVersion":"1.0.8","notes":"Faster","date":"2026-12-01T10:00:00Z"})");
    EXPECT_EQ(state(), "available");
    // Copies the release out, so the lock is free again at the end of the statement; the checks
    // and events below need it.
    const auto release = **pending_.slot.lock();
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(release->download_url, download_url("1.0.9"));
    EXPECT_EQ(release->signature, "c2ln");
    // The feed is asked for the manifest, its signature, and the manifest once more.
    EXPECT_EQ(feed_.requested(), (std::vector<std::string>{"/latest.json", "/latest.json.sig", "/latest.json"}));
    // The feed is told the running version, 1.0.8, not the one it offers.
    EXPECT_NE(feed_.heads()[0].find("User-Agent: kestrune-updater/1.0.8"), std::string::npos);

    // The same version, or an older one, withdraws the offer and answers null.
    for (const std::string running : {"1.0.9", "1.1.0"}) {
        // Puts the offer back for each round, since the round before ended in idle and there would
        // be nothing left to withdraw. The feed still serves 1.0.9, which is equal to the first
        // running version and older than the second.
        ASSERT_TRUE(apply_pending_event(pending_, PendingEvent::offered(release->info), release));
        EXPECT_EQ(*check_for_update_now(pending_, settings(running)), "null") << running;
        EXPECT_EQ(state(), "idle") << running;
    }
}

TEST_F(VerifiedCheck, RefusesWhatDidNotVerifyAndKeepsAnEarlierOffer) {
    const auto manifest = release_manifest("1.0.9", download_url("1.0.9"), "c2ln");
    // The same JSON value in other bytes, served with the signature of the original text.
    const auto reindented = nlohmann::json::parse(manifest).dump(4);
    const auto off_host = release_manifest("1.0.9", "https://elsewhere.example/v1.0.9/kestrune.zip", "c2ln");
    const std::string not_verified = "update manifest not verified: ";
    struct Case {
        std::string name, manifest, signature, error;
    };
    // The manifest with the foreign address is signed by the right key, so only the host rule can
    // refuse it. The binary signature fails as text before any base64 or key is looked at.
    const Case cases[] = {
        {"re-indented", reindented, keys_.sign(manifest),
         not_verified + "manifest signature rejected: The signature verification failed"},
        {"legacy signature", manifest, keys_.sign(manifest, true), not_verified + "manifest signature rejected: Unexpected signature algorithm"},
        {"another key", manifest, other_keys_.sign(manifest),
         not_verified + "manifest signature rejected: The signature was created with a different key than the one provided"},
        {"url on another host", off_host, keys_.sign(off_host),
         not_verified + "manifest url off " + feed_.host() + ": https://elsewhere.example/v1.0.9/kestrune.zip"},
        {"binary signature", manifest, "\xff\xfe", not_verified + "signature not utf-8: invalid UTF-8 sequence"},
    };
    // All cases share one pending state. The first goes from idle to failed and the others stay in
    // failed, as there is no offer to fall back on.
    for (const auto& c : cases) {
        feed_.put("/latest.json", c.manifest);
        feed_.put("/latest.json.sig", c.signature);
        auto answer = check_for_update_now(pending_, settings());
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error().to_string(), c.error) << c.name;
        EXPECT_EQ(state(), "failed") << c.name;
    }

    // A failed check keeps an offer made before it.
    publish("1.0.9");
    // A good check also leads out of the failed state that the table left behind.
    ASSERT_TRUE(check_for_update_now(pending_, settings()).has_value());
    // Only the signature is replaced; the manifest is still the published one, so the key is the
    // only thing wrong.
    feed_.put("/latest.json.sig", other_keys_.sign(manifest));
    EXPECT_FALSE(check_for_update_now(pending_, settings()).has_value());
    // The caller gets the error, but the state does not show it: a held offer outranks a failed
    // check.
    EXPECT_EQ(state(), "available");
    EXPECT_NE(*pending_offer_json(pending_), "null");
}

TEST_F(VerifiedCheck, AMissingOrOversizedManifestIsNamedWithItsAddress) {
    // Nothing has been published yet, so the feed answers 404.
    auto answer = check_for_update_now(pending_, settings());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().to_string(), "update manifest not verified: GET " + feed_.url("/latest.json") + ": HTTP 404 Not Found");
    EXPECT_EQ(feed_.requested(), std::vector<std::string>{"/latest.json"}) << "the signature is not asked for";

    // Past 1 MiB the manifest is not read on.
    feed_.put("/latest.json", std::string(kFeedBodyLimit + 1, ' '));
    // The body is 1048577 bytes, one over the limit. It is all spaces, so a JSON error would mean
    // that it had been read to the end and parsed; the expected error comes from the read itself.
    answer = check_for_update_now(pending_, settings());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().to_string(), "update manifest not verified: GET " + feed_.url("/latest.json") +
                                              ": read response from localhost:" + feed_.host().substr(10) +
                                              ": body over 1048576 bytes");
}

// The installer's second read of the manifest must be the document that was verified: another
// layout of it is, another release is not (and the next check, on a settled feed, succeeds).
TEST_F(VerifiedCheck, OffersOnlyWhenTheSecondReadIsTheVerifiedDocument) {
    const auto manifest = release_manifest("1.0.9", download_url("1.0.9"), "c2ln");
    const auto relaid = nlohmann::json::parse(manifest).dump();
    // The first read gets the signed text and the second the same document without indentation.
    // The one signature does not fit those second bytes, so the second read has to be compared by
    // value.
    feed_.put_then("/latest.json", manifest, relaid);
    feed_.put("/latest.json.sig", keys_.sign(manifest));
    auto same = check_for_update_now(pending_, settings());
    ASSERT_TRUE(same.has_value()) << same.error().to_string();
    EXPECT_NE(*same, "null");

    // Version and address are unchanged and only the archive's signature differs. Comparing
    // versions alone would miss this and leave the install with a signature that was never
    // verified.
    const auto changed = release_manifest("1.0.9", download_url("1.0.9"), "b3RoZXI=");
    feed_.put_then("/latest.json", manifest, changed);
    auto answer = check_for_update_now(pending_, settings());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().to_string(), "update manifest changed during the check; try again");

    feed_.put("/latest.json", manifest);
    // The mismatch leaves nothing behind that blocks a retry on the same pending state.
    EXPECT_TRUE(check_for_update_now(pending_, settings()).has_value());
}

TEST_F(VerifiedCheck, AnInstallInProgressIsRefusedBeforeAnyRequest) {
    publish("1.0.9");
    ASSERT_TRUE(check_for_update_now(pending_, settings()).has_value());
    ASSERT_TRUE(apply_pending_event(pending_, PendingEvent::install_started()));
    // Counted after the first check, whose own requests must not be mistaken for new ones.
    const auto asked = feed_.requested().size();
    auto answer = check_for_update_now(pending_, settings());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().to_string(), "an update install is in progress");
    // The scheduled form reports a skip instead of a failure, and the scheduler then waits a day
    // rather than an hour.
    EXPECT_EQ(scheduled_check(pending_, settings()).kind, ScheduledCheckOutcome::Kind::SkippedInstalling);
    EXPECT_EQ(feed_.requested().size(), asked);
}

TEST_F(VerifiedCheck, ABetaBuildReadsTheBetaChannel) {
    // Has to be set before `settings` is called, because the marker is read there.
    env_.set("KESTRUNE_TEST_COHORT_MARKER", "kestrune-cohort=beta;");
    const auto manifest = release_manifest("1.1.0-beta.1", feed_.url("/beta/v1.1.0-beta.1/kestrune.zip"), "c2ln");
    feed_.put("/beta/latest.json", manifest);
    feed_.put("/beta/latest.json.sig", keys_.sign(manifest));
    // The channel changes both where the manifest is read and which download paths are allowed;
    // here both lie under `/beta/`. The version 1.1.0-beta.1 counts as newer than the running
    // 1.0.8.
    auto outcome = scheduled_check(pending_, settings());
    ASSERT_EQ(outcome.kind, ScheduledCheckOutcome::Kind::Available) << outcome.error;
    EXPECT_EQ(outcome.info.version, "1.1.0-beta.1");
    EXPECT_EQ(feed_.requested().front(), "/beta/latest.json");

    // A beta manifest may not send a beta build to a download outside its channel.
    const auto outside = release_manifest("1.1.0-beta.2", feed_.url("/v1.1.0/kestrune.zip"), "c2ln");
    feed_.put("/beta/latest.json", outside);
    feed_.put("/beta/latest.json.sig", keys_.sign(outside));
    outcome = scheduled_check(pending_, settings());
    ASSERT_EQ(outcome.kind, ScheduledCheckOutcome::Kind::Failed);
    EXPECT_EQ(outcome.error, "update manifest not verified: manifest url outside this channel: " + feed_.url("/v1.1.0/kestrune.zip"));
}

// The value is compared as a whole, up to `;` or the end of the text. So `beta-1` is not beta
// although it starts that way, and a marker without the full `kestrune-cohort=` key is ignored.
TEST(CohortMarker, OnlyAWellFormedBetaMarkerSelectsBeta) {
    EXPECT_TRUE(is_beta_cohort("kestrune-cohort=beta;"));
    EXPECT_TRUE(is_beta_cohort("kestrune-cohort=beta"));
    for (const std::string marker : {"kestrune-cohort=general;", "kestrune-cohort=beta-1;", "cohort=beta;", "kestrune-cohort=;"}) {
        EXPECT_FALSE(is_beta_cohort(marker)) << marker;
    }
}

TEST(SameJsonDocument, IgnoresOrderAndLayoutButNotTheKindOfANumber) {
    const auto same = [](std::string_view a, std::string_view b) {
        return same_json_document(nlohmann::json::parse(a), nlohmann::json::parse(b));
    };
    EXPECT_TRUE(same(R"({"a":1,"b":[1,"x"]})", "{ \"b\" : [1, \"x\"],\n \"a\" : 1 }"));
    // The JSON library's own `==` treats 1 and 1.0 as equal, so the comparison has to look at the
    // number's kind itself.
    EXPECT_FALSE(same(R"({"a":1})", R"({"a":1.0})"));
    // A key holding null is not the same as a missing key.
    EXPECT_FALSE(same(R"({"a":1})", R"({"a":1,"b":null})"));
    // Order is ignored for the keys of an object, but it is part of an array's value.
    EXPECT_FALSE(same(R"([1,2])", R"([2,1])"));
    EXPECT_TRUE(same(R"({"a":-2.5})", R"({"a":-2.5})"));
}

}  // namespace
}  // namespace kestrune::updater
