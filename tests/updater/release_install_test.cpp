// Preparing a release before the exit teardown: the download's progress, the signature check of
// the archive against the built-in key, and the unpacking beside the installation; and what a
// failure leaves behind (nothing).
#include "updater/release_install.hpp"

#include <gtest/gtest.h>

#include "support/isolated_home.hpp"
#include "support/release_feed_server.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_archive.hpp"

namespace kestrune::updater {
namespace {

namespace fs = std::filesystem;
using testing::ZipWriteEntry;

// Sets up an installed old program, a local HTTPS feed and two signing keys, so that
// `prepare_release` runs in full against real files. The progress callbacks write to `events_`,
// which keeps growing over several calls in one test until it is cleared.
class ReleasePreparation : public ::testing::Test {
protected:
    ReleasePreparation() {
        // The folder must exist before the old program can be written into it.
        fs::create_directories(installation_.folder);
        testing::spit(installation_.folder / "kestrune", "old program");
        // `localhost:` is 10 characters, so `localhost:8443` leaves `8443`. The server is a member
        // and is already running when this body starts, so its port is known. The CA file lets the
        // client accept the server's certificate.
        feed_config_ = ReleaseFeed{"localhost", static_cast<std::uint16_t>(std::stoi(feed_.host().substr(10))), feed_.ca_file()};
    }

    // An archive at `path` on the feed, with its signature by `signer` (the built-in key by default).
    ReleaseUpdate serve_archive(const std::vector<ZipWriteEntry>& entries, const testing::MinisignKeys* signer = nullptr,
                                bool flip_a_byte = false, bool announce_length = true) {
        // Each call overwrites this file, so afterwards it holds the latest archive, before any
        // byte is flipped.
        const auto archive = dir_.path() / "release.zip";
        testing::write_zip(archive, entries);
        auto bytes = testing::slurp(archive);
        // Signed before the flip below, so a flipped archive comes with a genuine signature of
        // other bytes.
        const auto signature = (signer ? signer : &keys_)->sign(bytes);
        // Changes one bit in the middle and keeps the size, so the download completes normally and
        // the fault is left for the signature check.
        if (flip_a_byte) bytes[bytes.size() / 2] ^= 0x01;
        // Each archive at a path of its own, so a table of them can be served at once.
        const std::string path = "/v1.0.9/" + std::to_string(++served_) + "/kestrune.zip";
        feed_.put(path, testing::FeedReply{200, bytes, announce_length});
        ReleaseUpdate update;
        update.info = {"1.0.9", "1.0.8", std::nullopt, std::nullopt};
        update.download_url = feed_.url(path);
        update.signature = signature;
        return update;
    }

    Result<PreparedRelease> prepare(const ReleaseUpdate& update) {
        return prepare_release(update, feed_config_, keys_.pubkey_base64(), installation_, progress_);
    }

    // Only the installation itself is beside it: no staging folder was left.
    std::vector<std::string> beside_installation() const {
        std::vector<std::string> names;
        // Directory order is unspecified, which does not matter while the tests expect exactly one
        // name.
        for (const auto& entry : fs::directory_iterator(installation_.folder.parent_path())) names.push_back(entry.path().filename().string());
        return names;
    }

    // The keys, the certificate and the installation all live below this folder, so it is declared
    // first and removed last.
    testing::TempFolder dir_{"release-install"};
    testing::MinisignKeys keys_{dir_.path() / "keys"};
    testing::MinisignKeys other_keys_{dir_.path() / "other"};
    testing::ReleaseFeedServer feed_{dir_.path() / "ca.pem"};
    // The extra `opt` level keeps the installation apart from the keys, the certificate and the
    // archive. Its parent then holds nothing else, and any further name there is a leftover of the
    // preparation.
    Installation installation_{dir_.path() / "opt" / "kestrune-app", "kestrune"};
    ReleaseFeed feed_config_;
    int served_ = 0;
    std::vector<std::string> events_;
    // Turns the three callbacks into plain text in one list, so their order can be compared too.
    // Of the two numbers a progress call gets, only the running total is recorded.
    DownloadProgress progress_{
        [this](std::optional<std::uint64_t> length) { events_.push_back("Started " + (length ? std::to_string(*length) : "null")); },
        [this](std::uint64_t, std::uint64_t downloaded) { events_.push_back("Progress " + std::to_string(downloaded)); },
        [this] { events_.push_back("Finished"); }};
};

TEST_F(ReleasePreparation, UnpacksASignedArchiveBesideTheInstallation) {
    const auto update = serve_archive({{"kestrune", "new program", S_IFREG | 0755},
                                       {"binaries/", "", S_IFDIR | 0755},
                                       {"binaries/kestrune-mcp-server", "new server", S_IFREG | 0755},
                                       {"README.txt", "notes", S_IFREG | 0644}});
    auto prepared = prepare(update);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
    // The unpacked tree sits one level inside the staging folder, so removing that one folder
    // clears everything.
    EXPECT_EQ(prepared->unpacked.parent_path(), prepared->staging);
    EXPECT_EQ(prepared->staging.parent_path(), installation_.folder.parent_path()) << "beside it, so one rename swaps them";
    // Exactly mode 0700: other users can neither read nor change the new program before it is
    // swapped in.
    EXPECT_EQ(fs::status(prepared->staging).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(testing::slurp(prepared->unpacked / "kestrune"), "new program");
    EXPECT_EQ(testing::slurp(prepared->unpacked / "binaries" / "kestrune-mcp-server"), "new server");
    // The modes come from the archive: 0755 keeps the program executable, and 0644 leaves the text
    // file without the execute bit.
    EXPECT_TRUE((fs::status(prepared->unpacked / "kestrune").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_TRUE((fs::status(prepared->unpacked / "README.txt").permissions() & fs::perms::owner_exec) == fs::perms::none);
    EXPECT_EQ(testing::slurp(installation_.folder / "kestrune"), "old program") << "the installation is untouched until the swap";

    // Progress: Started with the announced length once, then the running total, then Finished.
    ASSERT_GE(events_.size(), 3u);
    // The file on disk equals the served bytes because no byte was flipped, so its size is what
    // the server announced.
    const auto size = std::to_string(testing::slurp(dir_.path() / "release.zip").size());
    EXPECT_EQ(events_.front(), "Started " + size);
    // How many progress events come before this one depends on how the data arrives, so only the
    // last total is fixed.
    EXPECT_EQ(events_[events_.size() - 2], "Progress " + size);
    EXPECT_EQ(events_.back(), "Finished");
    EXPECT_NE(feed_.heads().back().find("Accept: application/octet-stream"), std::string::npos);

    // After a success the staging folder belongs to the caller, who has to discard it; the failure
    // cases clean up without this call.
    discard_prepared_release(*prepared);
    EXPECT_EQ(beside_installation(), std::vector<std::string>{"kestrune-app"});
}

TEST_F(ReleasePreparation, RefusesAnythingNotSignedByTheBuiltInKeyOrUnsafeToUnpack) {
    const std::vector<ZipWriteEntry> good{{"kestrune", "new program", S_IFREG | 0755}};
    struct Case {
        std::string name;
        ReleaseUpdate update;
        std::string error;
    };
    // The archive and its signature are good and only the address is moved. Nothing is served
    // there, so the expected refusal, rather than a 404, shows that the address is checked before
    // the request.
    auto off_channel = serve_archive(good);
    off_channel.download_url = feed_.url("/elsewhere/kestrune.zip");
    // All archives are served while this table is built, before the first one is prepared. The
    // three with bad contents carry a valid signature, so they show that being signed does not
    // excuse an archive from the content checks. In a zip a symbolic link stores its target as its
    // data, here `/bin/sh`; it has the program's name and is still refused.
    const Case cases[] = {
        {"flipped byte", serve_archive(good, nullptr, true), "release signature rejected: The signature verification failed"},
        {"another key", serve_archive(good, &other_keys_),
         "release signature rejected: The signature was created with a different key than the one provided"},
        {"climbs out", serve_archive({{"../kestrune", "x", S_IFREG | 0755}}), "the release archive holds an unsafe name `../kestrune`"},
        {"symbolic link", serve_archive({{"kestrune", "/bin/sh", S_IFLNK | 0777}}),
         "the release archive holds a symbolic link `kestrune`"},
        {"no program", serve_archive({{"other", "x", S_IFREG | 0755}}), "the release archive has no program `kestrune`"},
        {"outside the channel", off_channel,
         "download refused: manifest url outside this channel: " + feed_.url("/elsewhere/kestrune.zip")},
    };
    for (const auto& c : cases) {
        auto prepared = prepare(c.update);
        ASSERT_FALSE(prepared.has_value()) << c.name;
        EXPECT_EQ(prepared.error().to_string(), c.error) << c.name;
        // Checked after each case, so a leftover is blamed on the case that made it.
        EXPECT_EQ(beside_installation(), std::vector<std::string>{"kestrune-app"}) << c.name << ": nothing is left behind";
        EXPECT_EQ(testing::slurp(installation_.folder / "kestrune"), "old program") << c.name;
    }
}

TEST_F(ReleasePreparation, ReportsTheDownloadAsItArrives) {
    // No announced length: Started carries null and the body ends with the connection.
    auto update = serve_archive({{"kestrune", std::string(300000, 'k'), S_IFREG | 0755}}, nullptr, false, false);
    auto prepared = prepare(update);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
    EXPECT_EQ(events_.front(), "Started null");
    // The number of progress events is open, but the end must be reported once only, even though
    // no length told the client when to stop.
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "Finished"), 1);
    // Without this the check of the folder at the end would find this staging folder.
    discard_prepared_release(*prepared);

    // A status outside 2xx is refused before any byte is written, and sends nothing.
    events_.clear();
    // Cuts the path out of the address, giving `/v1.0.9/1/kestrune.zip` for the first archive of a
    // test. The replies below then replace the one at the address that `update` already names.
    const std::string path = update.download_url.substr(update.download_url.find("/v1.0.9/"));
    feed_.put(path, testing::FeedReply{404, "gone", true});
    auto missing = prepare(update);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "`Download request failed with status: 404 Not Found`");
    EXPECT_TRUE(events_.empty());

    // An empty body: no Started and no Progress, only Finished (and then the signature fails).
    feed_.put(path, testing::FeedReply{200, "", true});
    EXPECT_FALSE(prepare(update).has_value());
    // The list was shown to be empty just before, so this event comes from this call alone.
    EXPECT_EQ(events_, std::vector<std::string>{"Finished"});
    EXPECT_EQ(beside_installation(), std::vector<std::string>{"kestrune-app"});
}

TEST(PreviousInstallFailure, IsReadOnceAtTheNextStart) {
    testing::TempFolder home{"install-failure"};
    testing::ScopedEnv env;
    // Points the lookup at an empty home, so a real failure note of the user is neither read nor
    // consumed.
    env.set("HOME", home.path().string());
    fs::create_directories(home.path() / ".kestrune");
    // Having no note is the normal case and gives an empty result, not an error.
    EXPECT_FALSE(take_previous_install_failure().has_value());
    testing::spit(home.path() / ".kestrune" / std::string(kInstallFailureFile), "the new program could not be started");
    EXPECT_EQ(take_previous_install_failure(), "the new program could not be started");
    // Reading consumes the note, so a failure is not reported again at every later start.
    EXPECT_FALSE(take_previous_install_failure().has_value());
}

}  // namespace
}  // namespace kestrune::updater
