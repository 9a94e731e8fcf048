// The token-encryption key: made once, kept in the credential store, never silently replaced.
#include "services/auth/encryption_key.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/keystore.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::services::auth {
namespace {

// Runs the get-or-create call for the token key on a keystore opened under an isolated home, then
// reads the entry back through that keystore to see what is really stored. The tests cover an
// absent entry, several callers at once, a stored value of the wrong length and a file the store
// refuses to read. In the last two the call must fail and leave the entry as it was.
class EncryptionKeyTest : public ::testing::Test {
protected:
    platform::Keystore keystore() { return *platform::Keystore::open_default(); }
    kestrune::testing::IsolatedHome home_;
};

TEST_F(EncryptionKeyTest, FirstUseCreatesAKeyThatLaterCallsReturn) {
    auto ks = keystore();
    auto first = keychain_key_get_or_create(ks, kKeyService, kTokenKeyEntry);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->size(), kTokenKeyLength);
    EXPECT_EQ(ks.read(kKeyService, kTokenKeyEntry).value_or(""), *first);
    EXPECT_EQ(keychain_key_get_or_create(ks, kKeyService, kTokenKeyEntry).value_or(""), *first);
}

TEST_F(EncryptionKeyTest, ConcurrentFirstCallsShareOneKey) {
    auto ks = keystore();
    constexpr int kCallers = 8;
    // Sized before the threads start, so each writes its own element and nothing is reallocated.
    std::vector<std::string> keys(kCallers);
    {
        // Leaving the block joins the threads, so the keys are complete before they are compared.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kCallers; ++i) {
            threads.emplace_back([&, i] { keys[i] = keychain_key_get_or_create(ks, kKeyService, kTokenKeyEntry).value_or(""); });
        }
    }
    for (const auto& key : keys) EXPECT_EQ(key, keys.front());
    // Failed calls leave empty strings, which would all be equal; the length rules that out.
    EXPECT_EQ(keys.front().size(), kTokenKeyLength);
    EXPECT_EQ(ks.read(kKeyService, kTokenKeyEntry).value_or(""), keys.front());
}

TEST_F(EncryptionKeyTest, StoredKeyOfTheWrongLengthIsAnErrorAndStaysInPlace) {
    auto ks = keystore();
    // Length 0 shows that an empty entry counts as stored, not as absent.
    for (std::size_t length : {std::size_t{0}, std::size_t{16}, std::size_t{33}}) {
        const std::string odd(length, 'k');
        ASSERT_TRUE(ks.write(kKeyService, kTokenKeyEntry, odd));
        auto key = keychain_key_get_or_create(ks, kKeyService, kTokenKeyEntry);
        ASSERT_FALSE(key) << length;
        EXPECT_EQ(key.error().to_string(),
                  "auth error: keychain key has invalid length: expected 32, got " + std::to_string(length));
        // The fallback is not empty, so a failed read cannot pass for the stored value of length
        // 0.
        EXPECT_EQ(ks.read(kKeyService, kTokenKeyEntry).value_or("?"), odd);
    }
}

TEST_F(EncryptionKeyTest, RefusedStoreIsReportedNotReplaced) {
    auto ks = keystore();
    // The length is right, so only the file's mode can cause the failure.
    ASSERT_TRUE(ks.write(kKeyService, kTokenKeyEntry, std::string(kTokenKeyLength, 'k')));
    const auto file = ks.root() / kKeyService / kTokenKeyEntry;
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    auto key = keychain_key_get_or_create(ks, kKeyService, kTokenKeyEntry);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), AppError::Kind::Internal) << key.error();
    // An unchanged mode shows that the file was neither repaired nor written anew.
    EXPECT_EQ(kestrune::testing::file_mode(file), 0644);
}

}  // namespace
}  // namespace kestrune::services::auth
