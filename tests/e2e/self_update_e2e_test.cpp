// The self-update driven against the real program: a loopback HTTPS release feed with a test
// authority and a minisign test key, the page's commands through the /ipc/ bridge, and an install
// that replaces a copy of the program in a temporary installation folder and starts it again.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/release_feed_server.hpp"
#include "support/running_program.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_archive.hpp"

namespace kestrune::e2e {
namespace {

namespace fs = std::filesystem;
using namespace kestrune::testing;

constexpr const char* kCurrentVersion = "1.0.8";

class SelfUpdateE2e : public ::testing::Test {
protected:
    SelfUpdateE2e() {
        for (const auto& [name, value] : feed_.env_for_program(keys_.pubkey_base64())) home_.env()[name] = value;
    }

    std::string archive_url() const { return feed_.url("/v1.0.9/kestrune-linux-x86_64.zip"); }
    // Publishes `manifest` signed with the test key (or with what `signature` says instead).
    void publish(const std::string& manifest, std::optional<std::string> signature = std::nullopt) {
        feed_.put("/latest.json", manifest);
        feed_.put("/latest.json.sig", signature.value_or(keys_.sign(manifest)));
    }
    std::string manifest_for(const std::string& version, const std::string& archive_signature = "c2ln") const {
        return release_manifest(version, archive_url(), archive_signature);
    }

    TempFolder dir_{"self-update-e2e"};
    MinisignKeys keys_{dir_.path() / "keys"};
    ReleaseFeedServer feed_{dir_.path() / "ca.pem"};
    ProgramHome home_;
};

TEST_F(SelfUpdateE2e, CheckForUpdateAnswersOnlyAVerifiedNewerRelease) {
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    const auto check = [&] { return app.ipc("check_for_update"); };

    publish(manifest_for("1.0.9"));
    auto offered = check();
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->status, 200) << offered->body;
    EXPECT_EQ(offered->body, std::string(R"({"version":"1.0.9","currentVersion":")") + kCurrentVersion + R"(","notes":null,"date":null})");
    EXPECT_EQ(app.ipc("get_pending_update")->body, offered->body);

    const auto manifest = manifest_for("1.0.9");
    const auto reindented = nlohmann::json::parse(manifest).dump(4);
    const auto off_host = release_manifest("1.0.9", "https://downloads.elsewhere.example/v1.0.9/k.zip", "c2ln");
    MinisignKeys other{dir_.path() / "other"};
    const std::string not_verified = "update manifest not verified: ";
    struct Case {
        std::string name, manifest, signature, error;
    };
    const Case refused[] = {
        {"re-indented", reindented, keys_.sign(manifest),
         not_verified + "manifest signature rejected: The signature verification failed"},
        {"legacy", manifest, keys_.sign(manifest, true), not_verified + "manifest signature rejected: Unexpected signature algorithm"},
        {"other key", manifest, other.sign(manifest),
         not_verified + "manifest signature rejected: The signature was created with a different key than the one provided"},
        {"url on another host", off_host, keys_.sign(off_host),
         not_verified + "manifest url off " + feed_.host() + ": https://downloads.elsewhere.example/v1.0.9/k.zip"},
    };
    for (const auto& c : refused) {
        publish(c.manifest, c.signature);
        auto answer = check();
        ASSERT_TRUE(answer.has_value()) << c.name;
        EXPECT_EQ(answer->status, 400) << c.name;
        EXPECT_EQ(answer->body, c.error) << c.name;
    }
    // A signed manifest nested far beyond the reader's limit is refused as unreadable; the program lives.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    publish(deep, keys_.sign(deep));
    auto nested = check();
    ASSERT_TRUE(nested.has_value()) << "the program did not answer a deeply nested manifest";
    EXPECT_EQ(nested->status, 400);
    EXPECT_NE(nested->body.find("recursion limit exceeded"), std::string::npos) << nested->body;
    // A failed check keeps the offer it found before.
    EXPECT_EQ(app.ipc("get_pending_update")->body, offered->body);

    for (const std::string version : {kCurrentVersion, "1.0.7"}) {
        publish(manifest_for(version));
        auto answer = check();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "null") << version;
    }
    EXPECT_EQ(app.ipc("get_pending_update")->body, "null");

    auto status = nlohmann::json::parse(app.ipc("get_update_status")->body);
    EXPECT_EQ(status["updatesOn"], true);
    EXPECT_EQ(status["channel"], "Prod");
    EXPECT_EQ(status["lastCheck"]["outcome"], "up_to_date");

    // Every build honours the test settings, so the start says which replace what it trusts.
    const auto said = home_.log_records_with_message("updater: settings meant for tests are in force and replace what this build trusts");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0]["level"], "WARN");
    EXPECT_EQ(said[0]["fields"]["settings"],
              "KESTRUNE_TEST_RELEASE_HOST (the release server), KESTRUNE_TEST_RELEASE_CA (the authorities its certificate is "
              "checked against), KESTRUNE_TEST_UPDATER_PUBKEY (the key updates are verified with)");
}

TEST_F(SelfUpdateE2e, WithoutAReleaseServerNoCheckIsMade) {
    home_.env().erase("KESTRUNE_TEST_RELEASE_HOST");
    RunningProgram app(home_);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    auto answer = app.ipc("check_for_update");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->body, "updates are not configured in this build: it names no release server to check");
    EXPECT_EQ(app.ipc("get_pending_update")->body, "null");
    EXPECT_EQ(nlohmann::json::parse(app.ipc("get_update_status")->body)["updatesOn"], false);
    EXPECT_TRUE(feed_.requested().empty());
    EXPECT_TRUE(poll_until([&] {
        return !home_.log_records_with_message("updater: updates are off in this build (it names no release server); no update checks are made").empty();
    }));
}

// The page's channel messages, read from the event stream the page keeps open.
std::vector<nlohmann::json> channel_messages(BlockingHttpClient& events, const std::string& channel_event) {
    std::string text;
    while (auto chunk = events.read_chunk()) {
        text += *chunk;
        if (text.find("\"Finished\"") != std::string::npos || text.find("\"event\":\"Finished\"") != std::string::npos) break;
    }
    std::vector<nlohmann::json> messages;
    const std::string marker = "event: " + channel_event + "\ndata: ";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const auto start = at + marker.size();
        messages.push_back(nlohmann::json::parse(text.substr(start, text.find('\n', start) - start)));
    }
    return messages;
}

// A copy of the built program in an installation folder of its own.
fs::path install_copy(const fs::path& installation) {
    fs::create_directories(installation);
    fs::copy_file(kestrune_binary(), installation / "kestrune");
    fs::permissions(installation / "kestrune", fs::perms::owner_all, fs::perm_options::replace);
    return installation / "kestrune";
}

TEST_F(SelfUpdateE2e, InstallUpdateReplacesTheInstallationAndTheNewProgramAnswers) {
    // The release is the same program with one more file, so its arrival is visible.
    const fs::path installation = dir_.path() / "opt" / "kestrune";
    install_copy(installation);
    const auto archive = dir_.path() / "release.zip";
    write_zip(archive, {{"kestrune", slurp(kestrune_binary()), S_IFREG | 0755}, {"RELEASE", "1.0.9\n", S_IFREG | 0644}});
    const auto good = slurp(archive);
    auto flipped = good;
    flipped[flipped.size() / 3] ^= 0x01;

    ProgramOptions options;
    options.binary = installation / "kestrune";
    RunningProgram app(home_, options);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    publish(manifest_for("1.0.9", keys_.sign(good)));
    ASSERT_EQ(app.ipc("check_for_update")->status, 200);

    // A damaged download is refused after its progress, and the installation stays as it was.
    feed_.put("/v1.0.9/kestrune-linux-x86_64.zip", flipped);
    auto events = app.request_events(30);
    ASSERT_EQ(events->read_status_head(), 200);
    auto refused = app.ipc("install_update", R"({"onEvent":"__CHANNEL__:5"})");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "release signature rejected: The signature verification failed");
    const auto messages = channel_messages(*events, "__CHANNEL__:5");
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), nlohmann::json::parse(R"({"event":"Started","data":{"contentLength":)" + std::to_string(good.size()) + "}}"));
    EXPECT_EQ(messages[messages.size() - 2]["data"]["downloaded"], good.size());
    EXPECT_EQ(messages.back(), nlohmann::json::parse(R"({"event":"Finished"})"));
    EXPECT_FALSE(fs::exists(installation / "RELEASE"));
    EXPECT_EQ(app.ipc("get_pending_update")->body, std::string(R"({"version":"1.0.9","currentVersion":")") + kCurrentVersion +
                                                     R"(","notes":null,"date":null})")
        << "the offer stays for a retry";

    // The good archive: teardown, swap, and the new program in the same process on the same home.
    feed_.put("/v1.0.9/kestrune-linux-x86_64.zip", good);
    auto installing = app.ipc("install_update", R"({"onEvent":"__CHANNEL__:6"})");
    EXPECT_FALSE(installing.has_value()) << "the program ends instead of answering: " << (installing ? installing->body : "");
    EXPECT_TRUE(poll_until([&] { return fs::exists(installation / "RELEASE"); }, 30s));
    EXPECT_EQ(slurp(installation / "RELEASE"), "1.0.9\n");
    // The manifest names the new program's port as soon as it listens; its health is 200 once it has started.
    ASSERT_TRUE(app.wait_booted(60s)) << app.stderr_text();
    auto health = app.get("/api/v1/health");
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, 200);
    EXPECT_FALSE(home_.log_records_with_message("updater: running the exit teardown before the installer launches").empty());
    // The new start cleared what the install left beside the installation.
    EXPECT_TRUE(poll_until([&] {
        for (const auto& entry : fs::directory_iterator(installation.parent_path())) {
            if (entry.path().filename() != "kestrune") return false;
        }
        return true;
    }));
}

// A signed release whose program cannot run: the old installation goes back in place, the old
// program starts again, and its start says why the update did not go in.
TEST_F(SelfUpdateE2e, ANewProgramThatCannotStartGivesWayToTheOldOne) {
    const fs::path installation = dir_.path() / "opt" / "kestrune";
    ProgramOptions options;
    options.binary = install_copy(installation);
    const auto archive = dir_.path() / "release.zip";
    write_zip(archive, {{"kestrune", "not a program\n", S_IFREG | 0755}, {"RELEASE", "1.0.9\n", S_IFREG | 0644}});
    const auto bytes = slurp(archive);
    feed_.put("/v1.0.9/kestrune-linux-x86_64.zip", bytes);

    RunningProgram app(home_, options);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    publish(manifest_for("1.0.9", keys_.sign(bytes)));
    ASSERT_EQ(app.ipc("check_for_update")->status, 200);
    EXPECT_FALSE(app.ipc("install_update", R"({"onEvent":"__CHANNEL__:2"})").has_value());
    // The feed no longer offers 1.0.9: the restarted program's own first check (20 s after its
    // start, which a loaded machine can reach before the checks below) then finds nothing newer,
    // so an offer seen below can only be one carried over from before the restart.
    publish(manifest_for(kCurrentVersion));

    ASSERT_TRUE(app.wait_serving(60s)) << app.stderr_text();
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    EXPECT_FALSE(fs::exists(installation / "RELEASE")) << "the old installation is back in place";
    EXPECT_EQ(slurp(installation / "kestrune"), slurp(kestrune_binary()));
    const std::string why = "the new program could not be started: Exec format error";
    const auto warned = home_.log_records_with_message("updater: the update could not be installed; the previous version runs again");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0]["fields"]["error"], why);
    EXPECT_EQ(nlohmann::json::parse(app.ipc("get_update_status")->body)["previousInstallFailure"], why);
    EXPECT_EQ(app.ipc("get_pending_update")->body, "null") << "the new start begins with nothing on offer";
}

}  // namespace
}  // namespace kestrune::e2e
