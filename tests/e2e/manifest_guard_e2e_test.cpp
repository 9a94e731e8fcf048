// The manifest guard of the running program: a deleted manifest comes back within one guard
// period, and a manifest naming another live copy of the program is left alone with one warning.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

std::string utc_now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

TEST(ManifestGuardE2eTest, ReclaimsAMissingManifestAndLeavesALiveForeignOwnerAlone) {
    ProgramHome sandbox;
    // A short guard period, so the test waits for ticks in milliseconds instead of 15 s.
    RunningProgram app(sandbox, ProgramOptions::with_env({{"KESTRUNE_MANIFEST_GUARD_PERIOD_MS", "200"}}));
    ASSERT_TRUE(app.wait_serving()) << app.stderr_text();
    // Boot rewrites the manifest once more after the first write: delete only after boot is done,
    // so the file comes back through the guard and not through that rewrite.
    ASSERT_TRUE(poll_until([&] { return !sandbox.log_records_with_message("boot complete").empty(); },
                           std::chrono::seconds(10)))
        << app.stderr_text();

    // Deleted while the program runs: rewritten by the next guard tick.
    fs::remove(sandbox.manifest());
    const bool rewritten = poll_until([&] {
        auto parsed = nlohmann::json::parse(read_text(sandbox.manifest()), nullptr, false);
        return !parsed.is_discarded() && parsed.contains("app") && parsed["app"].value("pid", 0) == app.pid();
    }, std::chrono::seconds(10));
    ASSERT_TRUE(rewritten) << app.stderr_text();
    EXPECT_EQ(file_mode(sandbox.manifest()), 0600u);
    ASSERT_TRUE(poll_until([&] { return !sandbox.log_records_with_message("manifest guard reclaimed the manifest").empty(); },
                           std::chrono::seconds(5)));
    auto reclaimed = sandbox.log_records_with_message("manifest guard reclaimed the manifest");
    ASSERT_EQ(reclaimed.size(), 1u);
    EXPECT_EQ(reclaimed[0]["level"], "INFO");
    EXPECT_EQ(reclaimed[0]["fields"]["reason"], "Missing");

    // This test process is a live program that started before the manifest's time: a foreign owner.
    auto foreign = nlohmann::json::parse(read_text(sandbox.manifest()));
    foreign["app"]["pid"] = static_cast<int>(::getpid());
    foreign["app"]["started_at"] = utc_now_text();
    const std::string foreign_text = foreign.dump();
    {
        std::ofstream out(sandbox.manifest(), std::ios::binary | std::ios::trunc);
        out << foreign_text;
    }
    const std::string warning =
        "another Kestrune instance (pid " + std::to_string(::getpid()) + ") owns the manifest; not reclaiming";
    ASSERT_TRUE(poll_until([&] { return !sandbox.log_records_with_message(warning).empty(); }, std::chrono::seconds(10)))
        << app.stderr_text();
    // Several more ticks: the file stays the other copy's, and the warning is not repeated.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(read_text(sandbox.manifest()), foreign_text);
    EXPECT_EQ(sandbox.log_records_with_message(warning).size(), 1u);

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
}

}  // namespace
}  // namespace kestrune::e2e
