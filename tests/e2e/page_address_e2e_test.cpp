// The desktop page's address at start: logged without its secret, and in full only on a terminal.
#include <gtest/gtest.h>

#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

TEST(PageAddressE2eTest, TheLogNamesTheTokenFileAndNeverTheSecret) {
    ProgramHome home;
    RunningProgram app(home);
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();

    // Boot being reported does not promise that the record can be read yet, so it is polled for;
    // the fresh read after it must then hold exactly one.
    ASSERT_TRUE(poll_until([&] { return !home.log_records_with_message("desktop page address").empty(); }, 5s));
    const auto logged = home.log_records_with_message("desktop page address");
    ASSERT_EQ(logged.size(), 1u);
    // Equality, not a search, so an address with anything after the final slash, such as "#ipc=",
    // fails.
    EXPECT_EQ(logged[0]["fields"]["url"], "http://127.0.0.1:" + std::to_string(app.port()) + "/");
    EXPECT_EQ(logged[0]["fields"]["ipc_secret_file"], "~/.kestrune/ipc.token");

    const std::string& secret = app.ipc_secret();
    // Each record is searched as serialised JSON, so the secret fails the test in whichever field
    // it sits. An empty secret fails too, since find then returns 0.
    for (const auto& record : home.log_records()) EXPECT_EQ(record.dump().find(secret), std::string::npos) << record.dump();
    EXPECT_EQ(app.stderr_text().find(secret), std::string::npos);
    EXPECT_EQ(app.stdout_text().find(secret), std::string::npos) << "standard output is a file here, not a terminal";
}

TEST(PageAddressE2eTest, ATerminalGetsTheFullAddress) {
    ProgramHome home;
    RunningProgram app(home, ProgramOptions::on_terminal());
    ASSERT_TRUE(app.wait_serving()) << app.stderr_text();
    // The secret follows "#", a part of the address that browsers do not send in requests.
    const std::string address = "http://127.0.0.1:" + std::to_string(app.port()) + "/#ipc=" + app.ipc_secret();
    EXPECT_TRUE(poll_until([&] { return app.stdout_text().find(address) != std::string::npos; }, 5s)) << app.stdout_text();
}

}  // namespace
}  // namespace kestrune::e2e
