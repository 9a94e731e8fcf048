// The session's sealing key across the two key stores, through the real program: a session stored
// by a run without a keyring (the file store) is still open in a run with a working keyring, and in
// a run without one after that; one key seals it throughout. A session sealed with the keyring's key
// survives runs that cannot reach the keyring, which make no key of their own. A session whose key
// this run cannot have says "sign in again", once in the log.
#include <chrono>
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "support/fake_secret_service.hpp"
#include "support/keyring_bus.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNeedsKeyringText =
    "400 auth error: your session needs the desktop keyring, which this run cannot reach: unlock it and Kestrune takes the session back, or sign in again";
// Said by a run with no session bus (over SSH), where no unlock reaches it.
constexpr const char* kNeedsKeyringNoBusText =
    "400 auth error: your session needs the desktop keyring, which this run cannot reach without a desktop session: "
    "start Kestrune in your desktop session, or sign in again";
// Said where no keyring serves the session bus: none was started, or it ended.
constexpr const char* kNeedsKeyringStartedText =
    "400 auth error: your session needs the desktop keyring, which is not running in this desktop session, so this run "
    "cannot open it: start the keyring (gnome-keyring-daemon) and Kestrune takes the session back, or sign in again";
constexpr const char* kKeyGoneWithCollectionText =
    "400 auth error: the key your session was sealed with was kept in the desktop keyring's collection, which is gone: "
    "sign in again";
constexpr const char* kKeyMissingText =
    "auth error: decryption failed: the key your session was sealed with is not available here; sign in again";

std::string session_token(RunningProgram& app) {
    auto answer = app.ipc("get_session_token");
    if (!answer) return "no answer";
    return std::to_string(answer->status) + " " + answer->body;
}

// A shared project offline as a stopped engine leaves it, whose device keys the keyring holds (the
// file store's note beside them, as a run that made them there leaves it): the reason its sync
// status gives, "<cause>: <text>", or "none".
std::string device_keys_reason(const RunningProgram& app, const ProgramHome& home) {
    if (main_db_text(home, "SELECT COUNT(*) FROM sync_state WHERE project_id = 'P'") != "1") {
        seed_main_db(home, "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Shared', 'g');"
                           "INSERT INTO sync_state (project_id, cloud_project_id, org_id, status, role_cache) "
                           "VALUES ('P', 'C', 'O', 'offline', 'editor');");
        const fs::path folder = home.home() / ".local" / "share" / "kestrune-keystore" / "kestrune";
        std::ofstream(folder / "sync-sign-key@keyring") << "kept in the desktop keyring (Secret Service)\n";
        fs::permissions(folder / "sync-sign-key@keyring", fs::perms::owner_read | fs::perms::owner_write);
    }
    auto status = app.request("GET", "/api/v1/internal/sync/status/P", page_request_headers(app));
    if (!status || status->status != 200) return status ? status->body : "no answer";
    const auto reason = nlohmann::json::parse(status->body)["offline_reason"];
    if (reason.is_null()) return "none";
    return reason["cause"].get<std::string>() + ": " + reason["text"].get<std::string>();
}

// What `store_session_token` answers, as "<status> <body>".
std::string store_session(RunningProgram& app, const char* token) {
    auto answer = app.ipc("store_session_token", fmt::format(R"({{"token":"{}"}})", token));
    if (!answer) return "no answer";
    return std::to_string(answer->status) + " " + answer->body;
}

// The first of `tools` that is not installed, or none.
std::optional<std::string> missing_tool(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        if (!on_path(tool)) return tool;
    }
    return std::nullopt;
}

fs::path file_store_key(const ProgramHome& home) {
    return home.home() / ".local" / "share" / "kestrune-keystore" / "kestrune" / "auth-encryption-key";
}

TEST(SessionKeyStoresE2eTest, ASessionStoredWithoutAKeyringStaysOpenWithOneAndWithoutItAgain) {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "gdbus"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian: dbus, gnome-keyring)";
    }
    ProgramHome home;
    {
        RunningProgram app(home);  // no session bus: the file store
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        auto stored = app.ipc("store_session_token", R"({"token":"kept-session"})");
        ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "no answer");
    }
    const std::string key_in_files = read_text(file_store_key(home));
    ASSERT_EQ(key_in_files.size(), 32u);

    {
        KeyringBus bus(home);
        if (!bus.ready()) GTEST_SKIP() << "no session bus with a keyring could be started here";
        RunningProgram app(home, ProgramOptions::with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        EXPECT_EQ(session_token(app), "200 \"kept-session\"") << "the session sealed under the file store is lost";
        // A new session stored now is sealed with the same key, so the next run without a keyring opens it.
        auto stored = app.ipc("store_session_token", R"({"token":"keyring-session"})");
        ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "no answer");
    }
    EXPECT_EQ(read_text(file_store_key(home)), key_in_files) << "the file store's key was replaced";
    {
        RunningProgram app(home);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        EXPECT_EQ(session_token(app), "200 \"keyring-session\"") << "the keyring run sealed with a key of its own";
    }
    EXPECT_TRUE(home.log_records_with_message(
                        "a stored session cannot be opened with the key this run has; sign in again")
                    .empty());
}

// The session key as the keyring on `bus` holds it ("none" without one), read by the desktop's own tool.
std::string keyring_key(const KeyringBus& bus) {
    const std::string command = fmt::format(
        "DBUS_SESSION_BUS_ADDRESS='{}' secret-tool lookup service kestrune username auth-encryption-key 2>/dev/null",
        bus.address());
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return "none";
    std::string key;
    char buffer[256];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, pipe.get())) key.append(buffer, n);
    return key.empty() ? "none" : key;
}

// What happens to the keyring between the run that signed in and the next one with the keyring.
enum class KeyringAway { NoSessionBus, NoKeyringOnTheBus, FailingSecretService, LockedMidRun };

TEST(SessionKeyStoresE2eTest, ASessionSealedByTheKeyringSurvivesRunsThatCannotReachItAndTheirKeyIsNeverReplaced) {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "gdbus", "secret-tool"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian: dbus, gnome-keyring, libsecret-tools)";
    }
    const std::pair<KeyringAway, const char*> cases[] = {
        {KeyringAway::NoSessionBus, "a run without a session bus"},
        {KeyringAway::NoKeyringOnTheBus, "a run on a session bus where no keyring runs"},
        {KeyringAway::FailingSecretService, "a run whose Secret Service fails after the probe"},
        {KeyringAway::LockedMidRun, "the login collection locked mid-run"},
    };
    for (const auto& [away, what] : cases) {
        SCOPED_TRACE(what);
        ProgramHome home;
        std::string sealing_key;
        {
            KeyringBus bus(home);
            if (!bus.ready()) GTEST_SKIP() << "no session bus with a keyring could be started here";
            RunningProgram app(home, ProgramOptions::with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
            ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
            auto stored = app.ipc("store_session_token", R"({"token":"keyring-session"})");
            ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "no answer");
            sealing_key = keyring_key(bus);
            ASSERT_EQ(sealing_key.size(), 32u) << "the key is not in the keyring";
            if (away == KeyringAway::LockedMidRun) {
                // As a keyring manager's Lock does.
                const std::string lock = fmt::format(
                    "DBUS_SESSION_BUS_ADDRESS='{}' gdbus call --session --dest org.freedesktop.secrets "
                    "--object-path /org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                    "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null",
                    bus.address());
                ASSERT_EQ(std::system(lock.c_str()), 0);
                EXPECT_EQ(session_token(app), kNeedsKeyringText);
            }
        }
        if (away == KeyringAway::NoSessionBus) {
            RunningProgram app(home);
            ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
            for (int ask = 0; ask < 2; ++ask) EXPECT_EQ(session_token(app), kNeedsKeyringNoBusText);
        }
        if (away == KeyringAway::NoKeyringOnTheBus) {
            DesktopChild bus;
            const std::string address = start_bus_without_services(bus, home.root());
            ASSERT_FALSE(address.empty());
            RunningProgram app(home, ProgramOptions::with_env({{"DBUS_SESSION_BUS_ADDRESS", address}}));
            ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
            for (int ask = 0; ask < 2; ++ask) EXPECT_EQ(session_token(app), kNeedsKeyringStartedText);
        }
        if (away == KeyringAway::FailingSecretService) {
            DesktopChild bus;
            const std::string address = bus.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"});
            ASSERT_FALSE(address.empty());
            BrokenSecretService service(address);
            ASSERT_TRUE(service.serving());
            RunningProgram app(home, ProgramOptions::with_env({{"DBUS_SESSION_BUS_ADDRESS", address}}));
            ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
            for (int ask = 0; ask < 2; ++ask) EXPECT_EQ(session_token(app), kNeedsKeyringText);
        }
        EXPECT_FALSE(fs::exists(file_store_key(home))) << "a run without the keyring made a key of its own";

        KeyringBus bus(home);
        ASSERT_TRUE(bus.ready());
        RunningProgram app(home, ProgramOptions::with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        EXPECT_EQ(session_token(app), "200 \"keyring-session\"") << "the session sealed by the keyring's key is lost";
        EXPECT_EQ(keyring_key(bus), sealing_key) << "the keyring's key was written over";
    }
}

// The desktop command the page's sign-in stands beside, in a run that cannot reach the keyring
// holding the session's key: it stores the session as a sign-in there does, sealed with a key of
// that run's own in the file store, and the keyring's key stays as it was.
TEST(SessionKeyStoresE2eTest, StoringASessionInARunThatCannotReachTheKeyringSealsItWithTheFileStoresKey) {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "gdbus", "secret-tool"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian: dbus, gnome-keyring, libsecret-tools)";
    }
    ProgramHome home;
    KeyringBus bus(home);
    if (!bus.ready()) GTEST_SKIP() << "no session bus with a keyring could be started here";
    const auto with_bus = ProgramOptions::with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    {
        RunningProgram app(home, with_bus);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        auto stored = app.ipc("store_session_token", R"({"token":"keyring-session"})");
        ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "no answer");
    }
    const std::string sealing_key = keyring_key(bus);
    ASSERT_EQ(sealing_key.size(), 32u) << "the key is not in the keyring";
    {
        RunningProgram app(home);  // no session bus, as over SSH
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        EXPECT_EQ(session_token(app), kNeedsKeyringNoBusText);
        auto stored = app.ipc("store_session_token", R"({"token":"files-session"})");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(std::to_string(stored->status) + " " + stored->body, "200 \"stored\"");
        EXPECT_EQ(session_token(app), "200 \"files-session\"");
    }
    EXPECT_EQ(read_text(file_store_key(home)).size(), 32u) << "the session was not sealed with a key of the file store";
    EXPECT_NE(read_text(file_store_key(home)), sealing_key);
    {
        RunningProgram app(home);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        EXPECT_EQ(session_token(app), "200 \"files-session\"") << "the next run without the keyring lost the session";
    }
    RunningProgram app(home, with_bus);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    EXPECT_EQ(keyring_key(bus), sealing_key) << "the keyring's key was written over";
}

// A developer at the desktop and over SSH: once each kind of run has sealed a session with its own
// key, a run with the keyring opens the one the file store's key sealed (it reads that store too),
// and a run over SSH that cannot open the keyring's says so and what brings it back, which does.
TEST(SessionKeyStoresE2eTest, ARunThatCannotOpenTheSessionSaysWhichStoreHoldsItsKeyAndWhatBringsItBack) {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "gdbus"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian: dbus, gnome-keyring)";
    }
    ProgramHome home;
    KeyringBus bus(home);
    if (!bus.ready()) GTEST_SKIP() << "no session bus with a keyring could be started here";
    const auto with_bus = ProgramOptions::with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    const auto store = [](RunningProgram& app, const char* token) {
        auto stored = app.ipc("store_session_token", fmt::format(R"({{"token":"{}"}})", token));
        ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "no answer");
    };
    {
        RunningProgram app(home, with_bus);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        store(app, "desktop-session");
    }
    {
        RunningProgram app(home);  // over SSH: no session bus
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        store(app, "ssh-session");
    }
    {
        RunningProgram app(home, with_bus);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        EXPECT_EQ(session_token(app), "200 \"ssh-session\"");
        store(app, "desktop-session-2");
    }
    {
        RunningProgram app(home);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        EXPECT_EQ(session_token(app),
                  "400 auth error: decryption failed: the key your session was sealed with is in the desktop keyring, which this "
                  "run cannot reach without a desktop session: start Kestrune in your desktop session, or sign in again");
    }
    // As the words say: a run that reaches the keyring opens it.
    RunningProgram app(home, with_bus);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    EXPECT_EQ(session_token(app), "200 \"desktop-session-2\"");
}

// A desktop that logs in by itself and unlocks the keyring later: the run started while the login
// collection was locked takes the session back from the keyring within seconds of its unlocking,
// without a restart.
TEST(SessionKeyStoresE2eTest, ARunStartedWithTheKeyringLockedTakesTheSessionBackOnceItIsUnlocked) {
    if (auto tool = missing_tool({"dbus-daemon", "gnome-keyring-daemon", "gdbus"})) {
        GTEST_SKIP() << *tool << " is not installed (Debian: dbus, gnome-keyring)";
    }
    ProgramHome home;
    KeyringBus bus(home);
    if (!bus.ready()) GTEST_SKIP() << "no session bus with a keyring could be started here";
    const auto with_bus = ProgramOptions::with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    {
        RunningProgram app(home, with_bus);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        ASSERT_EQ(store_session(app, "keyring-session"), "200 \"stored\"");
    }
    const auto desktop = [&](const std::string& command) { return bus.desktop(command); };
    ASSERT_EQ(desktop("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
              0);
    RunningProgram app(home, with_bus);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    EXPECT_EQ(session_token(app), kNeedsKeyringText);

    // As the desktop's login does once the password is known.
    ASSERT_EQ(desktop("printf throwaway | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1"), 0);
    std::string answer;
    EXPECT_TRUE(poll_until([&] { return (answer = session_token(app)) == "200 \"keyring-session\""; }, 10s))
        << answer << "\n" << app.stderr_text();
    EXPECT_FALSE(fs::exists(file_store_key(home))) << "the run made a key of its own";
}

// The keyring daemon ends mid-run and is started again (unlocked): the session read while it was
// gone moves the run to the file store and is refused as the keyring's, and the same run takes the
// session back from the keyring within seconds of its return, without a restart.
TEST(SessionKeyStoresE2eTest, AKeyringThatEndsAndStartsAgainGivesTheSameRunTheSessionBack) {
    for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon", "gdbus"}) {
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (Debian: dbus, gnome-keyring)";
    }
    ProgramHome home;
    KeyringBus bus(home);
    if (!bus.ready()) GTEST_SKIP() << "no session bus with a keyring could be started here";
    RunningProgram app(home, ProgramOptions::with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    auto stored = app.ipc("store_session_token", R"({"token":"keyring-session"})");
    ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "no answer");
    ASSERT_TRUE(bus.kill_keyring());
    std::string answer;
    ASSERT_TRUE(poll_until([&] { return (answer = session_token(app)) == kNeedsKeyringStartedText; }, 20s))
        << answer << "\n" << app.stderr_text();
    // A shared project's device keys, in the same keyring, are said to wait for it to be started.
    EXPECT_EQ(device_keys_reason(app, home),
              "device_keys_out_of_reach: its device keys are in the desktop keyring, which is not running in this desktop "
              "session: start the keyring (gnome-keyring-daemon) and Kestrune takes them back");

    // As the words say: the keyring started again.
    ASSERT_TRUE(bus.start_keyring());
    EXPECT_TRUE(poll_until([&] { return (answer = session_token(app)) == "200 \"keyring-session\""; }, 20s))
        << answer << "\n" << app.stderr_text();
    EXPECT_FALSE(fs::exists(file_store_key(home))) << "the run made a key of its own";
}

// The keyring's collection deleted (as a keyring manager's Delete does): the key that sealed the
// session went with it, so the same run and the next one say so and that signing in again is what
// helps, never to unlock it; and signing in again there works.
TEST(SessionKeyStoresE2eTest, ACollectionDeletedWithTheSessionsKeySaysTheKeyIsGoneAndSigningInAgainWorks) {
    if (auto tool = missing_tool({"dbus-daemon", "gnome-keyring-daemon", "gdbus"})) {
        GTEST_SKIP() << *tool << " is not installed (Debian: dbus, gnome-keyring)";
    }
    ProgramHome home;
    KeyringBus bus(home);
    if (!bus.ready()) GTEST_SKIP() << "no session bus with a keyring could be started here";
    RunningProgram app(home, ProgramOptions::with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_EQ(store_session(app, "keyring-session"), "200 \"stored\"");
    ASSERT_EQ(bus.desktop("gdbus call --session --dest org.freedesktop.secrets --object-path "
                          "/org/freedesktop/secrets/collection/login --method org.freedesktop.Secret.Collection.Delete >/dev/null"),
              0);
    for (int ask = 0; ask < 2; ++ask) EXPECT_EQ(session_token(app), kKeyGoneWithCollectionText);
    EXPECT_EQ(device_keys_reason(app, home),
              "device_keys_out_of_reach: its device keys were kept in the desktop keyring's collection, which is gone, and "
              "they went with it: once the keyring has a collection again (start it anew), Kestrune makes this device new keys");
    app.stop();

    RunningProgram next(home, ProgramOptions::with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    ASSERT_TRUE(next.wait_booted()) << next.stderr_text();
    EXPECT_EQ(session_token(next), kKeyGoneWithCollectionText);
    ASSERT_EQ(store_session(next, "signed-in-again"), "200 \"stored\"");
    EXPECT_EQ(session_token(next), "200 \"signed-in-again\"");
}

TEST(SessionKeyStoresE2eTest, ASessionWhoseKeyThisRunCannotHaveSaysSignInAgainOnceInTheLog) {
    ProgramHome home;
    {
        RunningProgram app(home);
        ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
        auto stored = app.ipc("store_session_token", R"({"token":"sealed-elsewhere"})");
        ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "no answer");
    }
    // The key it was sealed with is gone from this machine's reach (kept by a keyring this run lacks).
    fs::remove(file_store_key(home));
    RunningProgram app(home);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    for (int ask = 0; ask < 3; ++ask) EXPECT_EQ(session_token(app), std::string("400 ") + kKeyMissingText);
    app.stop();
    EXPECT_EQ(home.log_records_with_message("a stored session cannot be opened with the key this run has; sign in again").size(), 1u);
}

// A Secret Service that answers the start's probe and then fails every key use: the run moves to
// the file store at the first failure, with the one WARN, and every key use answers.
TEST(SessionKeyStoresE2eTest, ASecretServiceThatAnswersWithErrorsIsLeftForTheFileStoreWithOneWarning) {
    if (!on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed (Debian: dbus)";
    constexpr const char* kFallback = "the Secret Service cannot keep secrets here; secrets are kept in the file store";
    DesktopChild bus;
    const std::string address = bus.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"});
    if (address.empty()) GTEST_SKIP() << "no session bus could be started here";
    BrokenSecretService service(address);
    ASSERT_TRUE(service.serving());

    ProgramHome home;
    RunningProgram app(home, ProgramOptions::with_env({{"DBUS_SESSION_BUS_ADDRESS", address}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    EXPECT_EQ(session_token(app), "200 null");
    auto stored = app.ipc("store_session_token", R"({"token":"after-the-failure"})");
    ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "no answer");
    EXPECT_EQ(session_token(app), "200 \"after-the-failure\"");
    EXPECT_EQ(read_text(file_store_key(home)).size(), 32u) << "the key is not in the file store";
    app.stop();
    EXPECT_EQ(home.log_records_with_message(kFallback).size(), 1u);
}

}  // namespace
}  // namespace kestrune::testing

