// The credential store over a real Secret Service: a private session bus (dbus-run-session) with a
// gnome-keyring started for this test alone, unlocked with a login collection, or with an empty
// keyring folder and no collection at all. The test runs itself again inside that bus; where the
// tools are missing it is skipped with the reason.
#include "platform/keystore.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/secret_service.hpp"
#include "services/auth/encryption_key.hpp"
#include "support/fake_secret_service.hpp"
#include "sync/seal/device_keys.hpp"
#include "support/isolated_home.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::platform {
namespace {

constexpr const char* kInsideBus = "KESTRUNE_TEST_INSIDE_SECRET_BUS";
constexpr const char* kNoCollection = "KESTRUNE_TEST_KEYRING_WITHOUT_COLLECTION";
constexpr const char* kBrokenService = "KESTRUNE_TEST_BROKEN_SECRET_SERVICE";
constexpr const char* kKeyInTheFiles = "KESTRUNE_TEST_KEY_IN_THE_FILES";
constexpr std::array kOwnBusFlags{kInsideBus, kNoCollection, kBrokenService, kKeyInTheFiles};

// True inside one of the private buses: a test meant for another one, or for outside, skips.
bool inside_another_bus(const char* mine) {
    for (const char* flag : kOwnBusFlags) {
        if (flag != mine && std::getenv(flag) != nullptr) return true;
    }
    return false;
}

// The fallback notices this process was given.
std::vector<std::string>& fallback_notices() {
    static std::vector<std::string> notices;
    return notices;
}
void collect_fallback_notices() {
    set_keystore_fallback_notice([](const std::string& why, const std::filesystem::path&) { fallback_notices().push_back(why); });
}

bool on_path(const char* tool) { return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0; }

// What the test checks once a Secret Service answers.
void check_secret_service() {
    EXPECT_FALSE(secret_service::unusable().has_value());
    const Keystore store = Keystore::secret_service();
    constexpr std::string_view kService = "kestrune";
    constexpr std::string_view kEntry = "auth-encryption-key";

    auto absent = store.read(kService, kEntry);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind(), AppError::Kind::NotFound);

    // Raw bytes, zeros and high bytes included, come back exactly.
    std::string key(32, '\0');
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 37 + 200);
    ASSERT_TRUE(store.write(kService, kEntry, key));
    EXPECT_EQ(store.read(kService, kEntry).value(), key);
    ASSERT_TRUE(store.write(kService, kEntry, std::string(32, 'z')));
    EXPECT_EQ(store.read(kService, kEntry).value(), std::string(32, 'z')) << "a write replaces the entry";
    ASSERT_TRUE(store.write(kService, "sync-sign-key", "other"));
    EXPECT_EQ(store.read(kService, kEntry).value(), std::string(32, 'z')) << "entries are apart";
    EXPECT_FALSE(store.read(kService, "../escape")) << "names are checked before the bus is asked";
}

// Inside a bus whose keyring has no collection: whatever asks, the store never prompts and the
// secrets go to the files.
void check_keyring_without_collection(const std::filesystem::path& data) {
    const auto reason = secret_service::unusable();
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->text, "the Secret Service has no default collection");
    EXPECT_EQ(reason->cause, secret_service::Cause::NoCollection);
    auto store = Keystore::open_default();
    ASSERT_TRUE(store) << store.error();
    EXPECT_FALSE(store->uses_secret_service());
    EXPECT_EQ(store->root(), data / kKeystoreFolderName);
    ASSERT_TRUE(store->write("kestrune", "auth-encryption-key", "key"));
    EXPECT_EQ(store->read("kestrune", "auth-encryption-key").value(), "key");
}

// Runs this test binary's `filter` again inside a private bus whose keyring `start_keyring` starts,
// once the keyring owns its name on that bus: the daemon claims it after `start_keyring` returns,
// and a test that asked before would have the bus start a second, locked keyring of its own.
void run_inside_bus(const std::string& filter, const std::string& start_keyring, const char* flag) {
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian: dbus, gnome-keyring)";
    }
    testing::TempFolder home("secret-home");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Without a keyring to start, the test plays the Secret Service itself.
    const std::string keyring =
        start_keyring.empty()
            ? std::string()
            : fmt::format("{} >/dev/null 2>&1; gdbus wait --session --timeout 30 org.freedesktop.secrets >/dev/null 2>&1; ",
                          start_keyring);
    const std::string command = fmt::format(
        "env -i PATH=/usr/bin:/bin HOME='{}' XDG_DATA_HOME='{}/data' {}=1 dbus-run-session -- sh -c "
        "\"{}exec '{}' --gtest_filter={} --gtest_brief=1\" >'{}/out.txt' 2>&1",
        home.path().string(), home.path().string(), flag, keyring, self, filter, home.path().string());
    const int status = std::system(command.c_str());
    std::ifstream out(home.path() / "out.txt");
    const std::string text((std::istreambuf_iterator<char>(out)), {});
    if (text.find("could not connect") != std::string::npos || text.find("Failed to start") != std::string::npos) {
        GTEST_SKIP() << "no session bus could be started here:\n" << text;
    }
    EXPECT_EQ(status, 0) << text;
}

TEST(SecretServiceKeystoreTest, SecretsRoundTripThroughARealSecretService) {
    if (std::getenv(kInsideBus) != nullptr) {
        check_secret_service();
        return;
    }
    if (inside_another_bus(kInsideBus)) GTEST_SKIP() << "runs inside its own bus";
    // A private bus and keyring in a home of its own; the keyring is unlocked with a throwaway password.
    run_inside_bus("SecretServiceKeystoreTest.SecretsRoundTripThroughARealSecretService",
                   "printf throwaway | gnome-keyring-daemon --unlock --components=secrets", kInsideBus);
}

TEST(SecretServiceKeystoreTest, AKeyringWithoutACollectionLeavesTheSecretsToTheFiles) {
    if (std::getenv(kNoCollection) != nullptr) {
        check_keyring_without_collection(std::filesystem::path(std::getenv("XDG_DATA_HOME")));
        return;
    }
    if (inside_another_bus(kNoCollection)) GTEST_SKIP() << "runs inside its own bus";
    // Started as the bus would start it on a first request: no password, an empty keyring folder.
    run_inside_bus("SecretServiceKeystoreTest.AKeyringWithoutACollectionLeavesTheSecretsToTheFiles",
                   "gnome-keyring-daemon --start --components=secrets", kNoCollection);
}

// A key a run without the keyring kept in the files, found by a run with a working keyring: that
// key is used and copied into the keyring, never replaced by a new one, and the file stays for the
// next run without the keyring. A key the keyring holds is the one, also where the files hold
// another, and is never written over; a run without the keyring (a store of the same files) is told
// it is kept there, and makes none of its own: the token key and the sync device keys alike.
void check_key_kept_in_the_files(const std::filesystem::path& data) {
    auto store = Keystore::open_default();
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->uses_secret_service());
    const Keystore files(data / kKeystoreFolderName);
    const std::string kept(32, 'k');
    ASSERT_TRUE(files.write("kestrune", "auth-encryption-key", kept));
    auto key = services::auth::keychain_key_get_or_create(*store, "kestrune", "auth-encryption-key");
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, kept) << "not the key the file store kept";
    EXPECT_EQ(secret_service::lookup("kestrune", "auth-encryption-key").value_or("none"), kept) << "not taken into the keyring";
    EXPECT_EQ(files.read("kestrune", "auth-encryption-key").value_or("gone"), kept);

    // The keyring's own key, and files holding another (left by an earlier program).
    const std::string in_keyring(32, 'o');
    ASSERT_TRUE(secret_service::store("kestrune", "auth-other-key", in_keyring));
    ASSERT_TRUE(files.write("kestrune", "auth-other-key", kept));
    EXPECT_EQ(services::auth::keychain_key_get_or_create(*store, "kestrune", "auth-other-key").value_or("refused"), in_keyring);
    EXPECT_EQ(secret_service::lookup("kestrune", "auth-other-key").value_or("none"), in_keyring) << "written over";

    auto device_keys = sync::seal::load_device_keys(*store);
    ASSERT_TRUE(device_keys) << device_keys.error();
    for (const auto entry : {sync::seal::kSignKeyEntry, sync::seal::kKexKeyEntry}) {
        auto elsewhere = files.read(sync::seal::kDeviceKeyService, entry);
        ASSERT_FALSE(elsewhere) << entry;
        EXPECT_EQ(elsewhere.error().kind(), AppError::Kind::Unavailable) << elsewhere.error();
        EXPECT_TRUE(files.out_of_reach(sync::seal::kDeviceKeyService, entry));
        EXPECT_FALSE(sync::seal::device_key_get_or_create(files, entry)) << entry << ": made beside the keyring's";
        EXPECT_FALSE(files.write(sync::seal::kDeviceKeyService, entry, std::string(32, 'n'))) << entry;
    }
    auto token_key = services::auth::keychain_key_get_or_create(files, "kestrune", "auth-other-key");
    EXPECT_EQ(token_key.value_or("none"), kept) << "a file copy the run can reach is still read";

    // A sign-in in a run without the keyring seals its new session with a key of the files' own;
    // the keyring's stays, and stays the one a run with the keyring reads.
    const std::string keyring_key = services::auth::keychain_key_get_or_create(*store, "kestrune", "auth-third-key").value_or("?");
    auto refused = services::auth::keychain_key_get_or_create(files, "kestrune", "auth-third-key");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().payload_text(), services::auth::kSessionNeedsKeyringText);
    auto for_sign_in = services::auth::keychain_key_get_or_create(files, "kestrune", "auth-third-key",
                                                                  services::auth::KeyOutOfReach::KeepOneInTheFiles);
    ASSERT_TRUE(for_sign_in) << for_sign_in.error();
    EXPECT_NE(*for_sign_in, keyring_key);
    EXPECT_EQ(services::auth::keychain_key_get_or_create(files, "kestrune", "auth-third-key").value_or("?"), *for_sign_in);
    EXPECT_EQ(secret_service::lookup("kestrune", "auth-third-key").value_or("none"), keyring_key) << "written over";
    EXPECT_EQ(services::auth::keychain_key_get_or_create(*store, "kestrune", "auth-third-key").value_or("?"), keyring_key);
    auto again = sync::seal::load_device_keys(*store);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->sign_pubkey, device_keys->sign_pubkey) << "the device's identity changed";
}

// A Secret Service that answers the probe and then fails: the first failure moves the run to the
// files with one notice, and every later call goes there without asking the service again.
void check_broken_secret_service(const std::filesystem::path& data) {
    testing::BrokenSecretService service(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(service.serving()) << "the stand-in did not get the Secret Service's name";
    collect_fallback_notices();
    ASSERT_TRUE(Keystore(data / kKeystoreFolderName).write("kestrune", "auth-encryption-key", "file-key"));
    auto store = Keystore::open_default();
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->uses_secret_service()) << "the probe found the stand-in usable";

    auto first = store->read("kestrune", "auth-encryption-key");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, "file-key");
    const int failed_after_first = service.failed_calls();
    EXPECT_GT(failed_after_first, 0) << "the service was asked first";
    auto second = store->read("kestrune", "auth-encryption-key");
    EXPECT_EQ(second.value_or("refused"), "file-key");
    ASSERT_TRUE(store->write("kestrune", "sync-sign-key", "seed"));
    EXPECT_EQ(Keystore(data / kKeystoreFolderName).read("kestrune", "sync-sign-key").value_or("missing"), "seed");
    EXPECT_EQ(service.failed_calls(), failed_after_first) << "the run asked the failed service again";
    EXPECT_EQ(fallback_notices().size(), 1u);
}

TEST(SecretServiceKeystoreTest, AKeyKeptInTheFilesIsTakenIntoAWorkingKeyringNotMadeAnew) {
    if (std::getenv(kKeyInTheFiles) != nullptr) {
        check_key_kept_in_the_files(std::filesystem::path(std::getenv("XDG_DATA_HOME")));
        return;
    }
    if (inside_another_bus(kKeyInTheFiles)) GTEST_SKIP() << "runs inside its own bus";
    run_inside_bus("SecretServiceKeystoreTest.AKeyKeptInTheFilesIsTakenIntoAWorkingKeyringNotMadeAnew",
                   "printf throwaway | gnome-keyring-daemon --unlock --components=secrets", kKeyInTheFiles);
}

TEST(SecretServiceKeystoreTest, ASecretServiceThatAnswersWithErrorsIsLeftForTheFilesAtItsFirstFailure) {
    if (std::getenv(kBrokenService) != nullptr) {
        check_broken_secret_service(std::filesystem::path(std::getenv("XDG_DATA_HOME")));
        return;
    }
    if (inside_another_bus(kBrokenService)) GTEST_SKIP() << "runs inside its own bus";
    run_inside_bus("SecretServiceKeystoreTest.ASecretServiceThatAnswersWithErrorsIsLeftForTheFilesAtItsFirstFailure", "",
                   kBrokenService);
}

TEST(SecretServiceKeystoreTest, WithoutASessionBusNothingAnswers) {
    if (inside_another_bus(nullptr)) GTEST_SKIP() << "runs outside the private bus";
    testing::TempFolder runtime("no-bus");
    testing::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env.set("DISPLAY", std::nullopt);
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_TRUE(secret_service::unusable().has_value());
    auto read = Keystore::secret_service().read("kestrune", "auth-encryption-key");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), AppError::Kind::Unavailable) << read.error();
}

}  // namespace
}  // namespace kestrune::platform
