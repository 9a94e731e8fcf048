// The device's sync keys are its identity to every other member: they must be made once, survive
// a restart unchanged, never be silently replaced, and sit only in the credential store (a 0600
// file in the file store).
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "platform/keystore.hpp"
#include "support/temp_folder.hpp"
#include "sync/seal/device_keys.hpp"
#include "util/base64.hpp"

namespace kestrune::sync::seal {
namespace {

class DeviceKeysTest : public ::testing::Test {
protected:
    // A fixed path inside the fixture's own folder lets a test open a second Keystore on the files
    // the first one wrote.
    std::filesystem::path store_root() const { return folder_ / "keystore"; }
    testing::TempFolder folder_{"device-keys"};
};

TEST_F(DeviceKeysTest, MadeOnceAndTheSameAfterARestart) {
    std::string sign_pubkey;
    std::string kex_pubkey;
    {
        // This store object is gone at the closing brace, so the later load can find the keys only
        // through what was written under store_root().
        platform::Keystore keystore(store_root());
        auto first = load_device_keys(keystore);
        ASSERT_TRUE(first) << first.error();
        sign_pubkey = first->sign_pubkey;
        kex_pubkey = first->kex_pubkey;
    }
    for (const auto& text : {sign_pubkey, kex_pubkey}) {
        // Together the two checks pin the decoded length at 32 bytes. Thirty bytes fill 40
        // characters, and the last two give three characters and one "=". A 31-byte key is also 44
        // characters long but ends in "==", and a 33-byte key has no padding.
        EXPECT_EQ(text.size(), 44u);
        EXPECT_TRUE(text.ends_with("=") && !text.ends_with("=="));
    }
    EXPECT_NE(sign_pubkey, kex_pubkey);

    // A new store object over the same folder, as the next start of the program opens it.
    platform::Keystore reopened(store_root());
    // Capturing starts after the keys were made, so the single message expected below belongs to
    // the second load.
    logging::Capture capture;
    auto again = load_device_keys(reopened);
    ASSERT_TRUE(again) << again.error();
    const auto loaded = capture.find("sync device keys loaded from the credential store");
    ASSERT_EQ(loaded.size(), 1u);
    const auto* store = logging::find_field(loaded[0], "store");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(std::get<std::string>(*store), store_root().string());
    EXPECT_EQ(again->sign_pubkey, sign_pubkey);
    EXPECT_EQ(again->kex_pubkey, kex_pubkey);
    // The text handed to other members has to belong to the secret that signs, so it is derived
    // again from the loaded key.
    EXPECT_EQ(util::base64::encode(again->signing_key.public_key()), sign_pubkey);

    // Each secret is 32 raw bytes in a file only its owner may read.
    for (const auto entry : {kSignKeyEntry, kKexKeyEntry}) {
        auto stored = reopened.read(kDeviceKeyService, entry);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(stored->size(), 32u);
    }
    // Directories are skipped because the rule is about the files that hold secrets. The mask with
    // perms::all leaves the nine permission bits, and equality means exactly 0600: one extra group
    // bit or a missing owner bit fails.
    for (const auto& file : std::filesystem::recursive_directory_iterator(store_root())) {
        if (!file.is_regular_file()) continue;
        const auto perms = std::filesystem::status(file.path()).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << file.path();
    }
}

TEST_F(DeviceKeysTest, KeepsWhatIsStoredAndRefusesAWrongLength) {
    platform::Keystore keystore(store_root());
    const std::string seed(32, '\x42');
    // Only the signing entry is seeded, so one load has to do both things: keep this seed and
    // create the absent key exchange entry.
    ASSERT_TRUE(keystore.write(kDeviceKeyService, kSignKeyEntry, seed));
    auto keys = load_device_keys(keystore);
    ASSERT_TRUE(keys) << keys.error();
    EXPECT_EQ(keys->signing_key.public_key(), SigningKey::from_seed(seed)->public_key());
    EXPECT_EQ(keystore.read(kDeviceKeyService, kKexKeyEntry)->size(), 32u);

    // This overwrites the good 32-byte entry with one a byte short. An entry that exists but has
    // the wrong length must not be taken for a missing one, and the last check reads it back to
    // show that the refused load left it alone.
    ASSERT_TRUE(keystore.write(kDeviceKeyService, kKexKeyEntry, std::string(31, 'x')));
    auto refused = load_device_keys(keystore);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "sync device key sync-kex-key has invalid length: expected 32, got 31");
    EXPECT_EQ(*keystore.read(kDeviceKeyService, kKexKeyEntry), std::string(31, 'x'));
}

TEST_F(DeviceKeysTest, ConcurrentFirstLoadsAgreeOnOneKey) {
    platform::Keystore keystore(store_root());
    // Sized before the threads start, so each thread writes its own element and nothing
    // reallocates; no lock is needed. An element stays empty if its call fails, which the size
    // check below catches.
    std::vector<std::string> seen(8);
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            auto key = device_key_get_or_create(keystore, kSignKeyEntry);
            if (key) seen[i] = std::string(key->view());
        });
    }
    // Destroying a jthread joins it, so every write to seen is finished before the loop reads it.
    threads.clear();
    for (const auto& key : seen) {
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(key, seen[0]);
    }
}

}  // namespace
}  // namespace kestrune::sync::seal
