/*
 * Tests how the guard decides who owns the manifest file and what it does about it. The pure
 * decision is checked first through a table of read results and fake process probes. The GuardTick
 * tests then put a file in a temporary home, run ticks by hand and look at both the file and the
 * captured log. One guard state lives through all ticks of a test, which is what makes repeated
 * warnings and failure counts observable. The last tests use the real process probe, the
 * background worker and the period setting.
 */
#include "manifest/manifest_guard.hpp"

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "manifest/manifest_sync.hpp"
#include "manifest_fixture.hpp"
#include "core/worker.hpp"
#include "util/time.hpp"

namespace kestrune::manifest {
namespace {

using namespace std::chrono;

constexpr std::uint32_t kForeignPid = 999999;
// Whole seconds, because the manifest stores no fractions; the offsets given to started()
// therefore stay exact after the time has been written and read back.
const sys_seconds kStartedAt = floor<seconds>(*util::time::parse_rfc3339("2024-03-03T03:03:03Z"));

// The port and gateway differ from what the fixture would write, so a file that was rewritten
// cannot equal this text.
std::string manifest_of(std::uint32_t pid) {
    Manifest m;
    m.app = ManifestApp{pid, 1234, kStartedAt};
    m.gateway.url = "https://other";
    return manifest_to_json(m);
}

// A default ProcessStatus stands for a process that is not running, whatever pid is asked for.
ProcessProbe dead() {
    return [](std::uint32_t) { return ProcessStatus{}; };
}
// Reports a running process that started the given time after the manifest's started_at. With
// nullopt the process runs but its start time is unknown.
ProcessProbe started(std::optional<seconds> after_manifest) {
    return [after_manifest](std::uint32_t) {
        if (!after_manifest) return ProcessStatus{true, std::nullopt};
        return ProcessStatus{true, kStartedAt + *after_manifest};
    };
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

// The pid alone does not prove ownership, since the system can give it to a later process. A
// process that started 3 s after the manifest's time is taken as a recycled pid, while 2 s still
// counts as the live owner. An unknown start time also counts as live, so doubt leaves the file
// alone. The case with our own pid uses the dead probe and must still come out as Own.
TEST(AssessManifest, DecidesEachCase) {
    using Kind = GuardAssessment::Kind;
    using Reason = ManifestOwner::Kind;
    struct Case {
        const char* what;
        std::expected<std::string, ManifestReadError> read;
        ProcessProbe probe;
        Kind kind;
        // Empty where the outcome has no reason to compare; the check is then skipped.
        std::optional<Reason> reason;
    };
    const std::vector<Case> cases = {
        {"missing", std::unexpected(ManifestReadError{ENOENT, "NotFound"}), dead(), Kind::Reclaim, Reason::Missing},
        {"permission", std::unexpected(ManifestReadError{EACCES, "PermissionDenied"}), dead(), Kind::Unreadable, {}},
        {"not utf-8", std::unexpected(ManifestReadError{0, "InvalidData"}), dead(), Kind::Unreadable, {}},
        {"not json", std::string("{nope"), dead(), Kind::Reclaim, Reason::Malformed},
        {"no projects", std::string(R"({"schema_version": 2, "app": {"pid": 1, "port": 1, "started_at": "2024-01-01T00:00:00Z"}, "gateway": {"url": ""}})"),
         dead(), Kind::Reclaim, Reason::Malformed},
        {"own", manifest_of(own_pid()), dead(), Kind::Own, {}},
        {"dead owner", manifest_of(kForeignPid), dead(), Kind::Reclaim, Reason::ForeignDead},
        {"recycled pid, 3 s later", manifest_of(kForeignPid), started(seconds(3)), Kind::Reclaim, Reason::ForeignRecycled},
        {"live owner, 2 s later", manifest_of(kForeignPid), started(seconds(2)), Kind::ForeignAlive, {}},
        {"live owner, earlier", manifest_of(kForeignPid), started(seconds(-60)), Kind::ForeignAlive, {}},
        {"live owner, start unknown", manifest_of(kForeignPid), started(std::nullopt), Kind::ForeignAlive, {}},
    };
    for (const auto& c : cases) {
        auto outcome = assess_manifest(c.read, own_pid(), c.probe);
        EXPECT_EQ(outcome.kind, c.kind) << c.what;
        if (c.reason) {
            EXPECT_EQ(outcome.reason.kind, *c.reason) << c.what;
        }
        if (c.kind == Kind::ForeignAlive) {
            EXPECT_EQ(outcome.pid, kForeignPid) << c.what;
        }
        // Reading c.read.error() is valid here because the rows that expect Unreadable all hold an
        // error instead of text.
        if (c.kind == Kind::Unreadable) {
            EXPECT_EQ(outcome.unreadable_kind, c.read.error().kind) << c.what;
        }
    }
}

// The pid appears in the text only for the two foreign kinds; the 0 given to Missing and Malformed
// is not shown.
TEST(ManifestOwnerText, DebugFormsCarryThePid) {
    EXPECT_EQ((ManifestOwner{ManifestOwner::Kind::Missing, 0}.to_string()), "Missing");
    EXPECT_EQ((ManifestOwner{ManifestOwner::Kind::Malformed, 0}.to_string()), "Malformed");
    EXPECT_EQ((ManifestOwner{ManifestOwner::Kind::ForeignDead, 12}.to_string()), "ForeignDead { pid: 12 }");
    EXPECT_EQ((ManifestOwner{ManifestOwner::Kind::ForeignRecycled, 7}.to_string()), "ForeignRecycled { pid: 7 }");
}

// Runs single guard ticks against the fixture's default path. guard_state_ is kept between calls,
// so a test that ticks several times sees the guard's memory at work.
class GuardTick : public test::ManifestFixture {
protected:
    void tick(const ProcessProbe& probe = dead()) { manifest_guard_tick(default_manifest_path(), *state_, probe, guard_state_); }

    // Turns a field into text so that strings and unsigned numbers compare alike. A missing field
    // gives "<absent>", which keeps it distinct from a field that is present but empty.
    static std::string text_field(const logging::Record& record, std::string_view key) {
        const auto* value = logging::find_field(record, key);
        if (value == nullptr) return "<absent>";
        if (const auto* text = std::get_if<std::string>(value)) return *text;
        if (const auto* number = std::get_if<std::uint64_t>(value)) return std::to_string(*number);
        return "<other>";
    }

    // Keeps only records with the guard's own target, so counts are not disturbed by what other
    // code logs during a tick.
    std::vector<logging::Record> guard_records(const logging::Capture& capture) const {
        std::vector<logging::Record> out;
        for (auto& r : capture.records()) {
            if (r.target == kGuardLogTarget) out.push_back(r);
        }
        return out;
    }

    ManifestGuardState guard_state_;
};

TEST_F(GuardTick, MissingFileIsRewrittenAndLogged) {
    bind_api(40100);
    logging::Capture capture;
    tick();
    auto m = manifest_on_disk();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->app.pid, own_pid());
    EXPECT_EQ(m->app.port, 40100);
    auto reclaimed = capture.find("manifest guard reclaimed the manifest");
    ASSERT_EQ(reclaimed.size(), 1u);
    EXPECT_EQ(reclaimed[0].level, logging::Level::Info);
    EXPECT_EQ(reclaimed[0].target, kGuardLogTarget);
    EXPECT_EQ(text_field(reclaimed[0], "event"), "manifest.reclaimed");
    EXPECT_EQ(text_field(reclaimed[0], "reason"), "Missing");
    // Without a foreign owner the field is still logged, with empty text; a missing field would
    // read "<absent>" here.
    EXPECT_EQ(text_field(reclaimed[0], "foreign_pid"), "");
}

TEST_F(GuardTick, MalformedFileIsRewritten) {
    bind_api();
    // Valid JSON, but app, gateway and projects are missing, so it does not parse as a manifest.
    write_text("{\"schema_version\": 2}");
    logging::Capture capture;
    tick();
    ASSERT_TRUE(manifest_on_disk().has_value());
    auto reclaimed = capture.find("manifest guard reclaimed the manifest");
    ASSERT_EQ(reclaimed.size(), 1u);
    EXPECT_EQ(text_field(reclaimed[0], "reason"), "Malformed");
}

TEST_F(GuardTick, DeadAndRecycledOwnersAreReclaimedWithTheirPid) {
    bind_api();
    struct Case {
        ProcessProbe probe;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {dead(), "ForeignDead { pid: 999999 }"},
        {started(seconds(3)), "ForeignRecycled { pid: 999999 }"},
    };
    for (const auto& c : cases) {
        // The foreign file has to be written again for each case, because the previous tick
        // replaced it with our own.
        write_text(manifest_of(kForeignPid));
        // A new capture per case keeps the expected count at one reclaim.
        logging::Capture capture;
        tick(c.probe);
        EXPECT_EQ(manifest_on_disk()->app.pid, own_pid()) << c.reason;
        auto reclaimed = capture.find("manifest guard reclaimed the manifest");
        ASSERT_EQ(reclaimed.size(), 1u) << c.reason;
        EXPECT_EQ(text_field(reclaimed[0], "reason"), c.reason);
        EXPECT_EQ(text_field(reclaimed[0], "foreign_pid"), "999999");
    }
}

// The warning is tied to the pid: three ticks on the same owner give one record, and a different
// live owner gives a second one. The file must stay byte for byte the same.
TEST_F(GuardTick, LiveForeignOwnerIsWarnedOncePerPidAndLeftAlone) {
    bind_api();
    const std::string foreign = manifest_of(kForeignPid);
    write_text(foreign);
    logging::Capture capture;
    for (int i = 0; i < 3; ++i) tick(started(seconds(1)));
    EXPECT_EQ(*manifest_text(), foreign);
    auto warned = capture.find("another Kestrune instance (pid 999999) owns the manifest; not reclaiming");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, logging::Level::Warn);
    EXPECT_EQ(text_field(warned[0], "foreign_pid"), "999999");

    write_text(manifest_of(kForeignPid + 1));
    tick(started(seconds(0)));
    EXPECT_EQ(capture.find("another Kestrune instance (pid 1000000) owns the manifest; not reclaiming").size(), 1u);
    // Two guard records after four ticks show that the repeated ticks log nothing at all, not even
    // at a lower level.
    EXPECT_EQ(guard_records(capture).size(), 2u);
}

TEST_F(GuardTick, OwnFileIsLeftAloneSilently) {
    bind_api();
    const std::string own = manifest_of(own_pid());
    write_text(own);
    logging::Capture capture;
    tick();
    EXPECT_EQ(*manifest_text(), own);
    EXPECT_TRUE(guard_records(capture).empty());
}

TEST_F(GuardTick, UnreadableFileIsNeverReclaimedAndWarnedOncePerSpell) {
    bind_api();
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so the text
    // is invalid and the read fails with InvalidData.
    const std::string bad = "{\"x\": \"\xc3\x28\"}";
    write_text(bad);
    logging::Capture capture;
    tick();
    tick();
    EXPECT_EQ(*manifest_text(), bad);
    auto records = guard_records(capture);
    // The first tick warns and the second reports the same kind at DEBUG with "(repeat)" added.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, logging::Level::Warn);
    EXPECT_EQ(records[0].message, "manifest guard could not read the manifest file; not reclaiming");
    EXPECT_EQ(text_field(records[0], "event"), "manifest.unreadable");
    EXPECT_EQ(text_field(records[0], "kind"), "InvalidData");
    EXPECT_EQ(records[1].level, logging::Level::Debug);
    EXPECT_EQ(records[1].message, "manifest guard could not read the manifest file; not reclaiming (repeat)");

    write_text(manifest_of(own_pid()));
    tick();  // readable: forgets the remembered kind
    write_text(bad);
    tick();
    records = guard_records(capture);
    // The readable tick in between added no record, and it ended the spell, so the next bad read
    // is a WARN again.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].level, logging::Level::Warn);
}

// With no bound port there is nothing valid to write, so the guard puts the reclaim off. Unlike
// the foreign-owner warning, this DEBUG record comes on both ticks. The first tick after binding
// writes the file.
TEST_F(GuardTick, UnboundApiDefersTheReclaim) {
    logging::Capture capture;
    tick();
    tick();
    EXPECT_FALSE(std::filesystem::exists(default_manifest_path()));
    auto deferred = capture.find("manifest guard would reclaim, but the API server is not bound yet");
    ASSERT_EQ(deferred.size(), 2u);
    EXPECT_EQ(deferred[0].level, logging::Level::Debug);
    EXPECT_EQ(text_field(deferred[0], "event"), "manifest.reclaim_deferred");
    EXPECT_EQ(text_field(deferred[0], "reason"), "Missing");
    bind_api();
    tick();
    EXPECT_TRUE(std::filesystem::exists(default_manifest_path()));
}

TEST_F(GuardTick, ExitingStopsReclaimsWithoutALogLine) {
    bind_api();
    // The file is missing and the API is bound, so without this flag the tick would reclaim.
    state_->exiting = true;
    logging::Capture capture;
    tick();
    EXPECT_FALSE(std::filesystem::exists(default_manifest_path()));
    EXPECT_TRUE(guard_records(capture).empty());
}

TEST_F(GuardTick, LastingFailureIsAnErrorAtTheStartAndEvery240thTick) {
    bind_api();
    // Renaming the table makes the manifest's project query fail, and the rename can be undone
    // later to let the guard succeed.
    run_sql("ALTER TABLE project RENAME TO project_gone;");
    logging::Capture capture;
    // 481 ticks reach one past the second multiple of 240: errors at counts 1, 240 and 480, which
    // leaves 481 - 3 = 478 repeats.
    for (int i = 0; i < 481; ++i) tick();
    EXPECT_EQ(guard_state_.consecutive_failures, 481u);
    std::vector<std::uint64_t> error_counts;
    std::size_t repeats = 0;
    for (const auto& r : guard_records(capture)) {
        EXPECT_EQ(text_field(r, "event"), "manifest.reclaim_failed");
        EXPECT_EQ(text_field(r, "reason"), "Missing");
        // The failing query surfaces as an io error, because the sync reports database errors in
        // that form.
        EXPECT_NE(text_field(r, "error").find("io error at "), std::string::npos);
        if (r.level == logging::Level::Error) {
            EXPECT_EQ(r.message, "manifest guard failed to reclaim the manifest");
            // The count must be logged as an unsigned 64-bit number; std::get throws for another
            // type.
            error_counts.push_back(std::get<std::uint64_t>(*logging::find_field(r, "consecutive_failures")));
        } else {
            EXPECT_EQ(r.message, "manifest guard failed to reclaim the manifest (repeat)");
            ++repeats;
        }
    }
    EXPECT_EQ(error_counts, (std::vector<std::uint64_t>{1, 240, 480}));
    EXPECT_EQ(repeats, 478u);

    // One success resets the count; the next failure is an ERROR again.
    run_sql("ALTER TABLE project_gone RENAME TO project;");
    tick();
    EXPECT_EQ(guard_state_.consecutive_failures, 0u);
    // The successful tick left our own manifest behind. It has to go, or the next tick would find
    // its own file and not try to reclaim.
    ASSERT_TRUE(std::filesystem::remove(default_manifest_path()));
    run_sql("ALTER TABLE project RENAME TO project_gone;");
    // A separate capture keeps the three earlier errors out of the count below.
    logging::Capture after;
    tick();
    ASSERT_EQ(after.find("manifest guard failed to reclaim the manifest").size(), 1u);
    EXPECT_EQ(guard_state_.consecutive_failures, 1u);
}

TEST(ProcessProbe, KnowsThisProcessAndNotAReapedChild) {
    auto self = process_start_time(own_pid());
    EXPECT_TRUE(self.running);
    ASSERT_TRUE(self.start_time.has_value());
    const auto now = floor<seconds>(system_clock::now());
    // Broad limits that catch a wrong unit or epoch: at most 2 s in the future and at most 365
    // days in the past.
    EXPECT_LE(*self.start_time, now + seconds(2));
    EXPECT_GE(*self.start_time, now - hours(24 * 365));

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child at once, without running the exit handlers or flushing the buffers it
    // copied from the test process.
    if (child == 0) ::_exit(0);
    int status = 0;
    // Until the parent waits for it, an exited child remains as a zombie that still holds its pid;
    // reaping it frees the pid.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(process_start_time(static_cast<std::uint32_t>(child)).running);

    // As a signed pid_t, 0x80000000 becomes negative and 0xFFFFFFFF becomes -1. POSIX calls such
    // as kill read 0 and negative values as groups of processes, so these values must be reported
    // as not running.
    EXPECT_FALSE(process_start_time(0).running);
    EXPECT_FALSE(process_start_time(0x80000000u).running);
    EXPECT_FALSE(process_start_time(0xFFFFFFFFu).running);
}

TEST_F(GuardTick, GuardWorkerRewritesADeletedManifestUntilStopped) {
    bind_api();
    core::WorkerSet workers;
    // The short period of 20 ms lets the test see a rewrite, and later its absence, without a long
    // wait.
    auto guard = start_manifest_guard(workers, default_manifest_path(), state_, milliseconds(20));
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(workers.names(), std::vector<std::string>{"kestrune-manifest-guard"});
    // Polls up to 250 times at 20 ms, about 5 s, and returns as soon as the file exists.
    auto wait_for_file = [&] {
        for (int i = 0; i < 250 && !std::filesystem::exists(default_manifest_path()); ++i) {
            std::this_thread::sleep_for(milliseconds(20));
        }
        return std::filesystem::exists(default_manifest_path());
    };
    EXPECT_TRUE(wait_for_file());
    // The worker must be stopped before the file is removed, otherwise a running tick could write
    // it again.
    const auto report = workers.stop_all(milliseconds(5000));  // a tick in progress finishes first
    EXPECT_EQ(report.stopped, std::vector<std::string>{"kestrune-manifest-guard"});
    std::filesystem::remove(default_manifest_path());
    // 200 ms is ten guard periods, enough for a guard that was still running to show itself.
    std::this_thread::sleep_for(milliseconds(200));  // time for a tick that must not come: the guard is stopped
    EXPECT_FALSE(std::filesystem::exists(default_manifest_path()));
}

// Blanks around the number are accepted, so " 40 " gives 40. Zero, negative and fractional values
// fall back to 15000. The upper limit is one day, 24 * 60 * 60 * 1000 = 86400000 ms, and is itself
// allowed; one more falls back.
TEST(GuardPeriod, SettingGivesWholeMillisecondsElseFifteenSeconds) {
    const struct {
        std::optional<std::string> value;
        long long expected_ms;
    } cases[] = {
        {std::nullopt, 15000}, {"250", 250}, {" 40 ", 40}, {"0", 15000}, {"-5", 15000}, {"1.5", 15000},
        {"86400000", 86400000}, {"86400001", 15000},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv env;
        env.set(std::string(kGuardPeriodVariable), c.value);
        EXPECT_EQ(guard_period().count(), c.expected_ms) << c.value.value_or("<unset>");
    }
}

}  // namespace
}  // namespace kestrune::manifest
