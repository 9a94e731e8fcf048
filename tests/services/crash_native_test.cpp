// Native crashes and report stacks: a fatal signal leaves a record of module offsets that names no
// folder, the next start turns it into one report and removes it, and every stack a report carries
// is module file names and offsets only.
#include "services/crash_report/native_crash.hpp"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/crash_report/crash_test.hpp"
#include "services/crash_report/events.hpp"
#include "services/crash_report/install_id.hpp"
#include "services/crash_report/module_map.hpp"
#include "services/crash_report/options.hpp"
#include "services/crash_report/stack_report.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::crash_report {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Read from the running process, so the expected module name stays right whatever the test program
// is called.
std::string program_file_name() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// Returns its own address, which is certain to lie in the main program and not in a shared
// library.
[[gnu::noinline]] void* an_address_in_this_program() { return reinterpret_cast<void*>(&an_address_in_this_program); }

// The order of a directory listing is unspecified, so callers look at the count or at a folder
// with a single file.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
    return out;
}

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next line runs.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(CrashStackTest, FramesAreModuleFileNamesAndOffsetsOnly) {
    void* here = an_address_in_this_program();
    // Address 1 belongs to no loaded module, so its frame must come back as unknown and not be
    // dropped.
    void* nowhere = reinterpret_cast<void*>(std::uintptr_t{1});
    const std::vector<void*> addresses = {here, nowhere};
    const auto frames = frames_in_loaded_modules(addresses);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].module, program_file_name());
    EXPECT_FALSE(frames[0].build_id.empty()) << "the build gives every module a GNU build id";
    // An offset below the absolute address shows that the module's load address was subtracted.
    EXPECT_LT(frames[0].offset, reinterpret_cast<std::uintptr_t>(here));
    EXPECT_EQ(frames[1].module, kUnknownModule);

    json event = panic_event("kestrune-worker", "boom");
    // Turns the order round: frames[0], the innermost, becomes the last entry of the trace. The
    // unknown frame carries a package and no address.
    attach_stack(event, frames);
    const json& trace = event["exception"]["values"][0]["stacktrace"]["frames"];
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0], (json{{"package", "<unknown>"}})) << "outermost first";
    EXPECT_EQ(trace[1]["package"], program_file_name());
    // "rel:0" makes the address relative to entry 0 of the images list, which is why that image is
    // given the address 0x0.
    EXPECT_EQ(trace[1]["addr_mode"], "rel:0");
    EXPECT_EQ(trace[1]["instruction_addr"], fmt::format("{:#x}", frames[0].offset));
    EXPECT_EQ(event["debug_meta"]["images"],
              (json::array({{{"type", "elf"}, {"code_file", program_file_name()}, {"image_addr", "0x0"},
                             {"code_id", frames[0].build_id}}})));
    EXPECT_EQ(event.dump().find('/'), std::string::npos) << event.dump();
}

// Ends in a child process: each fatal case crashes a fork of this test.
class NativeCrashTest : public ::testing::Test {
protected:
    // The switch and the handler are set after the fork, so the parent's own signal handling stays
    // as it was. If the crash function returns, _Exit ends the child without running destructors
    // or exit handlers, so it cannot tear down what the parent still uses, and the parent then
    // sees a normal exit and fails the test.
    pid_t crash_in_child(bool reporting_on, bool records_wanted, const std::function<void()>& crash) {
        const pid_t child = ::fork();
        if (child == 0) {
            CRASH_REPORTING_ACTIVE.store(reporting_on);
            install_native_crash_handler(folder_.path(), records_wanted);
            ::prctl(PR_SET_NAME, "kestrune-native", 0, 0, 0);
            crash();
            std::_Exit(0);
        }
        return child;
    }
    // Shared by the cases of one test, so each case has to leave the folder empty for the next.
    testing::TempFolder folder_{"native-crash"};
};

TEST_F(NativeCrashTest, AFatalSignalLeavesARecordThatTheNextStartReportsOnce) {
    struct Case {
        const char* what;
        int signal;
        bool reporting_on;
        bool records_wanted;
        std::function<void()> crash;
        // Empty for a case that must leave no record.
        std::string type;
    };
    // The last two rows each switch off one of the two conditions: a record needs reporting to be
    // active and records to be wanted.
    const Case cases[] = {
        {"null read", SIGSEGV, true, true, [] { crash_test_segfault(); }, "SIGSEGV"},
        {"abort", SIGABRT, true, true, [] { std::abort(); }, "SIGABRT"},
        {"reporting off", SIGSEGV, false, true, [] { crash_test_segfault(); }, ""},
        {"no address to send to", SIGSEGV, true, false, [] { crash_test_segfault(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = crash_in_child(c.reporting_on, c.records_wanted, c.crash);
        ASSERT_GT(child, 0);
        int status = 0;
        // Waits for the child to end, so the folder is not read while a record is still being
        // written.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the process ends by its signal, as it would have";
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const auto files = files_in(folder_.path());
        if (c.type.empty()) {
            EXPECT_TRUE(files.empty());
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        // The name ends in the id of the crashed process, which keeps two processes from writing
        // to the same record.
        EXPECT_EQ(files[0].filename().string(), std::string(kNativeCrashFilePrefix) + std::to_string(child));
        struct stat info {};
        ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
        // The mask drops the file type bits; what is left must be read and write for the owner
        // alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        std::ifstream in(files[0]);
        const std::string record((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(record.find(folder_.path().string()), std::string::npos);
        EXPECT_EQ(record.find('/'), std::string::npos) << record;

        // The parent plays the part of the next start. Taking the reports also clears the folder
        // for the following case.
        const auto reports = take_native_crash_reports(folder_.path());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(files_in(folder_.path()).empty()) << "a reported record is removed";
        const json& event = reports[0];
        EXPECT_EQ(event["level"], "fatal");
        EXPECT_EQ(event["release"], release_name());
        // The name the child gave its thread before crashing. It is 15 characters long, the most
        // Linux keeps for a thread.
        EXPECT_EQ(event["extra"]["thread"], "kestrune-native");
        const json& exception = event["exception"]["values"][0];
        EXPECT_EQ(exception["type"], c.type);
        EXPECT_EQ(exception["mechanism"]["handled"], false);
        EXPECT_EQ(exception["mechanism"]["meta"]["signal"]["number"], c.signal);
        const json& frames = exception["stacktrace"]["frames"];
        ASSERT_FALSE(frames.empty());
        // Looks through the whole stack, because the innermost frames of an abort lie in the C
        // library and not in this program.
        const bool in_program = std::any_of(frames.begin(), frames.end(),
                                            [](const json& f) { return f.value("package", "") == program_file_name(); });
        EXPECT_TRUE(in_program) << frames.dump();
        EXPECT_EQ(event.dump().find('/'), std::string::npos) << event.dump();
    }
}

TEST_F(NativeCrashTest, DamagedRecordsAreRemovedAndOtherFilesLeftAlone) {
    // The lines shared by four of the records; each adds its own signal and time, and three of
    // them a frame.
    const std::string header = "kestrune native crash 1\nrelease kestrune@1.0.7\nthread kestrune-boot\n";
    write_file(folder_ / "native-crash-11", header + "signal 11\ntime 2000\nframe 0x10 - kestrune\n");
    write_file(folder_ / "native-crash-12", header + "signal 6\ntime 1000\nframe - - <unknown>\n");
    write_file(folder_ / "native-crash-13", "not a record\n");
    // Well formed except that the module is a path, and a report may carry file names only, so the
    // record is refused.
    write_file(folder_ / "native-crash-14", header + "signal 11\ntime 3000\nframe 0x10 - /usr/lib/evil.so\n");
    // Signal 9 cannot be caught, so no handler could have written this record.
    write_file(folder_ / "native-crash-15", header + "signal 9\ntime 3000\n");
    write_file(folder_ / "notes.txt", "mine");

    const auto reports = take_native_crash_reports(folder_.path());
    // Sorted by the time in the record and not by file name: native-crash-12 has time 1000 and
    // comes before native-crash-11 with 2000.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0]["exception"]["values"][0]["type"], "SIGABRT") << "oldest first";
    EXPECT_EQ(reports[1]["exception"]["values"][0]["type"], "SIGSEGV");
    // The release comes from the record and not from the running program, which may have been
    // updated since the crash.
    EXPECT_EQ(reports[1]["release"], "kestrune@1.0.7");
    // The time is in seconds since 1970: 2000 seconds are 33 minutes and 20 seconds.
    EXPECT_EQ(reports[1]["timestamp"], "1970-01-01T00:33:20.000000Z");
    EXPECT_EQ(reports[1]["exception"]["values"][0]["stacktrace"]["frames"][0]["instruction_addr"], "0x10");
    // The three refused records are gone as well, so they are not read again at each start. The
    // file without the prefix stays.
    EXPECT_EQ(files_in(folder_.path()), std::vector<fs::path>{folder_ / "notes.txt"});
}

}  // namespace
}  // namespace kestrune::services::crash_report
