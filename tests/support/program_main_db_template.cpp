#include "support/program_main_db_template.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/running_program.hpp"

namespace kestrune::testing {

namespace {

constexpr const char* kMainDbName = "kestrune.db";
constexpr const char* kTemplatePrefix = "program-main-db-";
// The program makes its folders for the owner alone; a laid home's folders are made alike.
constexpr mode_t kOwnerOnly = 0700;

// The main database of a program started in a scratch home and stopped once booted; none when
// the start or the stop went wrong, or the stop left the database's log unemptied (the file
// alone would not be the whole database).
bool make_template(const fs::path& file) {
    ProgramHome scratch;
    {
        RunningProgram program(scratch);
        if (!program.wait_booted() || program.stop() != 0) return false;
    }
    const fs::path made = scratch.data_dir() / kMainDbName;
    std::error_code failed;
    const fs::path log = made.string() + "-wal";
    if (fs::exists(log, failed) && fs::file_size(log, failed) != 0) return false;
    const fs::path part = file.string() + "." + std::to_string(::getpid()) + ".part";
    fs::copy_file(made, part, fs::copy_options::overwrite_existing, failed);
    if (!failed) fs::rename(part, file, failed);
    if (failed) fs::remove(part, failed);
    return !failed;
}

// This program's template, made on first use under a lock that the test run's processes share.
std::optional<fs::path> program_main_db_template() {
    static const std::optional<fs::path> kept = []() -> std::optional<fs::path> {
        const fs::path& binary = kestrune_binary();
        struct stat built {};
        if (::stat(binary.c_str(), &built) != 0) return std::nullopt;
        const fs::path folder = binary.parent_path() / "test-cache";
        const std::string name = kTemplatePrefix + std::to_string(built.st_size) + "-" + std::to_string(built.st_mtim.tv_sec) +
                                 "." + std::to_string(built.st_mtim.tv_nsec) + ".db";
        const fs::path file = folder / name;
        std::error_code failed;
        fs::create_directories(folder, failed);
        if (failed) return std::nullopt;
        const int lock = ::open((folder / (std::string(kTemplatePrefix) + "lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0) return std::nullopt;
        // Left when this build's template could not be made, so that the processes waiting on the
        // lock start fresh instead of each trying again, one after the other.
        const fs::path not_made = file.string() + ".not-made";
        std::optional<fs::path> found;
        if (::flock(lock, LOCK_EX) == 0 && !fs::exists(not_made, failed)) {
            if (fs::exists(file, failed) || make_template(file)) found = file;
            else ::close(::open(not_made.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            if (found) {
                // The templates of the program's earlier builds.
                for (fs::directory_iterator at(folder, failed), end; !failed && at != end; at.increment(failed)) {
                    const std::string other = at->path().filename().string();
                    std::error_code ignored;
                    const bool earlier = other.ends_with(".db") || other.ends_with(".not-made");
                    if (other != name && other.starts_with(kTemplatePrefix) && earlier) fs::remove(at->path(), ignored);
                }
            }
        }
        ::close(lock);
        return found;
    }();
    return kept;
}

}  // namespace

void lay_migrated_main_db(ProgramHome& home) {
    if (home.database() != HomeDatabase::Migrated || home.starts() != 0) return;
    const fs::path data = home.data_dir();
    std::error_code failed;
    if (fs::exists(data / kMainDbName, failed)) return;
    const auto made = program_main_db_template();
    if (!made) return;
    // Each folder the program would make on the way, made as it makes them.
    fs::path at = home.home();
    for (const auto& part : data.lexically_relative(home.home())) {
        at /= part;
        if (::mkdir(at.c_str(), kOwnerOnly) != 0 && errno != EEXIST) return;
    }
    // Under another name first: a copy cut short never stands where the program looks.
    const fs::path part = data / (std::string(kMainDbName) + ".part");
    fs::copy_file(*made, part, fs::copy_options::overwrite_existing, failed);
    if (!failed) fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write, failed);
    if (!failed) fs::rename(part, data / kMainDbName, failed);
    if (failed) fs::remove(part, failed);
}

}  // namespace kestrune::testing
