// The credential store: where secrets live, what names are allowed, and which files are refused.
#include "platform/keystore.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::platform {
namespace {

namespace fs = std::filesystem;
using ErrorKind = AppError::Kind;
using kestrune::testing::file_mode;

constexpr std::string_view kService = "kestrune";
constexpr std::string_view kEntry = "auth-encryption-key";

class KeystoreTest : public ::testing::Test {
protected:
    // Opens the store from the environment as it is at the time of the call, so a test that
    // changes variables does so first.
    Keystore store() {
        auto opened = Keystore::open_default();
        EXPECT_TRUE(opened) << opened.error();
        return *opened;
    }
    // Spells out the layout on disk, root then service then entry, for the default data folder. It
    // does not follow a changed XDG_DATA_HOME.
    fs::path entry_path() { return home_.home() / ".local/share/kestrune-keystore" / kService / kEntry; }

    // Built before the test body runs, so store() already sees the isolated home.
    kestrune::testing::IsolatedHome home_;
};

TEST_F(KeystoreTest, WrittenSecretReadsBackInPrivateFilesOutsideTheDataFolders) {
    // Clears the mask so that the private modes checked below must come from the store itself.
    kestrune::testing::ScopedUmask loose(0);
    // The length is given because the literal starts with a NUL, where a plain C string would end.
    // It counts two control bytes, six letters and \xff, which makes 9.
    const std::string secret("\x00\x01secret\xff", 9);
    auto ks = store();
    ASSERT_TRUE(ks.write(kService, kEntry, secret));

    auto read = ks.read(kService, kEntry);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, secret);
    EXPECT_EQ(file_mode(entry_path()), 0600);
    EXPECT_EQ(file_mode(entry_path().parent_path()), 0700);
    // Going up from the entry, this is the store's root folder; the line before checks the service
    // folder.
    EXPECT_EQ(file_mode(entry_path().parent_path().parent_path()), 0700);
    // Never beside the databases it protects.
    EXPECT_FALSE(fs::exists(home_.home() / ".kestrune"));
    // Nothing but the entry is left behind (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(entry_path().parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(KeystoreTest, WriteReplaces) {
    auto ks = store();
    ASSERT_TRUE(ks.write(kService, kEntry, "first"));
    ASSERT_TRUE(ks.write(kService, kEntry, "second"));
    // A failed read becomes "?", which differs from both written values, so it fails the
    // comparison instead of ending the test.
    EXPECT_EQ(ks.read(kService, kEntry).value_or("?"), "second");
}

TEST_F(KeystoreTest, EntriesOfOneServiceAndOfDifferentServicesAreSeparate) {
    auto ks = store();
    // Joined with a dot, both pairs would give "a.b.c". Reading back two different values shows
    // that service and entry are kept apart.
    ASSERT_TRUE(ks.write("a.b", "c", "one"));
    ASSERT_TRUE(ks.write("a", "b.c", "two"));
    EXPECT_EQ(ks.read("a.b", "c").value_or("?"), "one");
    EXPECT_EQ(ks.read("a", "b.c").value_or("?"), "two");
}

TEST_F(KeystoreTest, MissingStoreServiceOrEntryIsNotFound) {
    auto ks = store();
    auto expect_not_found = [&](std::string_view service, std::string_view entry) {
        auto read = ks.read(service, entry);
        // An ASSERT in this lambda returns from the lambda alone, so the remaining lookups still
        // run.
        ASSERT_FALSE(read) << service << "/" << entry;
        EXPECT_EQ(read.error().kind(), ErrorKind::NotFound) << read.error();
    };
    expect_not_found(kService, kEntry);  // no store folder yet
    ASSERT_TRUE(ks.write(kService, kEntry, "x"));
    // Here the store and service folders exist and just the entry is missing; the next line has
    // the service missing too.
    expect_not_found(kService, "other-entry");
    expect_not_found("other-service", kEntry);
}

TEST_F(KeystoreTest, NamesThatCouldLeaveTheFolderAreInvalid) {
    auto ks = store();
    // One character over the limit. It must outlive the loop, whose string_view points into it.
    const std::string too_long(kMaxKeystoreNameLength + 1, 'a');
    // Besides path separators and dot names, the list has a double dot inside a name, a space, a
    // newline and a non-ASCII letter.
    for (std::string_view bad : {"", ".", "..", "../x", "a/b", "a..b", "a\\b", "a b", "ä", "x\n", too_long.c_str()}) {
        // Pairs the bad name with a valid partner in both positions, so a check applied to just
        // the service or just the entry would be caught.
        for (auto [service, entry] : {std::pair{bad, kEntry}, std::pair{kService, bad}}) {
            SCOPED_TRACE(std::string(service) + " / " + std::string(entry));
            auto written = ks.write(service, entry, "s");
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().kind(), ErrorKind::Invalid);
            auto read = ks.read(service, entry);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind(), ErrorKind::Invalid);
        }
    }
    // The refused writes must not even have created the store's root folder.
    EXPECT_FALSE(fs::exists(ks.root()));
    for (std::string_view good : {"a", "A-z_0.9", ".hidden", "x.y-z"}) EXPECT_TRUE(is_keystore_name(good)) << good;
}

TEST_F(KeystoreTest, FilesAndFoldersOthersCanReachAreRefusedNotTrusted) {
    struct Case {
        const char* what;
        // Receives the entry's path and reaches the service and store folders through its parents.
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*loosen)(const fs::path& entry);
    };
    const Case cases[] = {
        {"file readable by group", [](const fs::path& e) { ::chmod(e.c_str(), 0640); }},
        {"file readable by others", [](const fs::path& e) { ::chmod(e.c_str(), 0604); }},
        {"file writable by group", [](const fs::path& e) { ::chmod(e.c_str(), 0620); }},
        {"service folder open to others", [](const fs::path& e) { ::chmod(e.parent_path().c_str(), 0755); }},
        {"store folder open to group", [](const fs::path& e) { ::chmod(e.parent_path().parent_path().c_str(), 0750); }},
        {"file is a symbolic link",
         [](const fs::path& e) {
             // The real file keeps its owner and mode, so the link itself is the one thing left to
             // refuse.
             fs::rename(e, e.parent_path() / "real");
             fs::create_symlink(e.parent_path() / "real", e);
         }},
        {"file is a folder",
         [](const fs::path& e) {
             fs::remove(e);
             // Given mode 0700 afterwards, so that the refusal is due to the file type and not to
             // access by others.
             fs::create_directory(e);
             ::chmod(e.c_str(), 0700);
         }},
        {"file owned by another user", [](const fs::path& e) { ASSERT_EQ(::lchown(e.c_str(), 65534, 65534), 0); }},
        {"service folder owned by another user",
         [](const fs::path& e) { ASSERT_EQ(::lchown(e.parent_path().c_str(), 65534, 65534), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh home per case, so damage done by one row does not carry over to the next.
        kestrune::testing::IsolatedHome home;
        auto ks = Keystore::open_default();
        ASSERT_TRUE(ks);
        ASSERT_TRUE(ks->write(kService, kEntry, "secret-bytes"));
        // Built by hand because entry_path() refers to the fixture's home, not to this one.
        const auto entry = home.home() / ".local/share/kestrune-keystore" / kService / kEntry;
        // Giving a file to another user needs privilege, so these two rows stop here unless the
        // test runs as root.
        if (::geteuid() != 0 && std::string_view(c.what).find("another user") != std::string_view::npos) continue;
        c.loosen(entry);

        auto read = ks->read(kService, kEntry);
        ASSERT_FALSE(read);
        // Distinct from NotFound, so a caller can tell a refused secret from one that was not
        // stored.
        EXPECT_EQ(read.error().kind(), ErrorKind::Internal) << read.error();
        EXPECT_NE(read.error().to_string().find("keystore refused"), std::string::npos) << read.error();
        // The message has to say that the store refused, but must not carry the secret itself.
        EXPECT_EQ(read.error().to_string().find("secret-bytes"), std::string::npos);
    }
}

TEST_F(KeystoreTest, WriteIntoALooseFolderIsRefused) {
    auto ks = store();
    // The store has no folder before its first write, so the test makes one and then loosens its
    // mode.
    ASSERT_TRUE(create_dirs(ks.root(), 0700));
    ASSERT_EQ(::chmod(ks.root().c_str(), 0755), 0);
    auto written = ks.write(kService, kEntry, "s");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), ErrorKind::Internal) << written.error();
    // The refusal must come before anything is written under the entry's name.
    EXPECT_FALSE(fs::exists(entry_path()));
}

TEST_F(KeystoreTest, StoreSitsInTheUserDataFolder) {
    // Set before store() is called, since the variable takes the place of .local/share under the
    // home.
    home_.env().set("XDG_DATA_HOME", (home_.root() / "data").string());
    auto ks = store();
    EXPECT_EQ(ks.root(), home_.root() / "data" / "kestrune-keystore");

    // Removes both variables that could name the data folder, leaving the account database as a
    // possible source.
    home_.env().set("XDG_DATA_HOME", std::nullopt);
    home_.env().set("HOME", std::nullopt);
    // Without HOME the passwd entry may still name a home; only a missing one is an error.
    if (auto fallback = Keystore::open_default()) {
        // The folder above depends on the machine's account entry, so just the last component can
        // be checked.
        EXPECT_EQ(fallback->root().filename(), "kestrune-keystore");
    }
}

}  // namespace
}  // namespace kestrune::platform
