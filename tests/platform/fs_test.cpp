/*
 * Runs the file helpers against real files in a fresh work folder per test: atomic replacement,
 * folder creation, whole-file reads and raw descriptor writes. Failures are provoked through the
 * kernel, with permissions, file-size limits, missing folders or a folder in the target's place.
 * After a failed replacement the tests look at the reported errno or step, at the old content, and
 * at the folder listing, where a leftover temporary file would show up.
 */
#include "platform/fs.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/file_size_limit.hpp"
#include "support/isolated_home.hpp"
#include "support/permissions_bind.hpp"

namespace kestrune::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps the permission, set-id and sticky bits and drops the file type: a regular file's
    // 0100600 becomes 0600.
    return st.st_mode & 07777;
}

// Every entry of `dir` by name, to spot leftover temporary files.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// Widens the umask for the test so that a mode set only by the umask would show.
class UmaskGuard {
public:
    // umask returns the mask it replaces, which is what the destructor needs. The mask belongs to
    // the whole process, not to one thread.
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }

private:
    mode_t old_;
};

class FsTest : public ::testing::Test {
protected:
    testing::IsolatedHome home;
    // Initialised from home, so it must stay declared after it.
    fs::path dir = home.root() / "work";
    void SetUp() override { fs::create_directories(dir); }
};

TEST_F(FsTest, WriteAllFdWritesEveryByteOrReportsErrno) {
    auto target = dir / "raw";
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string big(1 << 20, 'k');  // larger than one pipe or page buffer
    EXPECT_TRUE(write_all_fd(fd, big));
    // An empty write succeeds and adds nothing, which the comparison with big below confirms.
    EXPECT_TRUE(write_all_fd(fd, ""));
    ::close(fd);
    EXPECT_EQ(read_file(target).value(), big);

    // Cleared first so that EBADF can only come from the call below.
    errno = 0;
    EXPECT_FALSE(write_all_fd(-1, "x"));
    EXPECT_EQ(errno, EBADF);
}

TEST_F(FsTest, WriteCreatesFileWithExactModeAndContent) {
    // With no mask bits the mode on disk is the one the call asked for, here its default.
    UmaskGuard umask(0);
    auto target = dir / "token";
    ASSERT_TRUE(write_file_atomic(target, "secret\n"));
    EXPECT_EQ(read_file(target).value(), "secret\n");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"token"});
}

TEST_F(FsTest, WriteReplacesExistingFileAndTakesTheNewMode) {
    auto target = dir / "prefs.json";
    // The first version is longer and has another mode, so a leftover tail or a kept 0644 would be
    // noticed.
    ASSERT_TRUE(write_file_atomic(target, "old content that is longer", 0644));
    {
        UmaskGuard umask(077);  // a narrowing umask must not change the asked mode
        ASSERT_TRUE(write_file_atomic(target, "new", 0640));
    }
    EXPECT_EQ(read_file(target).value(), "new");
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"prefs.json"});
}

TEST_F(FsTest, WriteEmptyContent) {
    auto target = dir / "empty";
    ASSERT_TRUE(write_file_atomic(target, ""));
    EXPECT_EQ(read_file(target).value(), "");
}

TEST_F(FsTest, FailedWriteOverAFolderLeavesItIntactWithoutTemporaryFile) {
    auto target = dir / "folder";
    // The inner folder makes the target non-empty and shows afterwards whether its contents
    // survived.
    fs::create_directories(target / "inner");
    auto result = write_file_atomic(target, "bytes");
    ASSERT_FALSE(result);
    ASSERT_NE(result.error().io(), nullptr);
    EXPECT_TRUE(fs::is_directory(target / "inner"));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"folder"});
}

TEST_F(FsTest, FailedWriteIntoMissingFolderReportsIt) {
    auto result = write_file_atomic(dir / "missing" / "file", "bytes");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().io()->errno_value, ENOENT);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(FsTest, FailedWriteIntoReadOnlyFolderKeepsTarget) {
    auto target = dir / "manifest.json";
    ASSERT_TRUE(write_file_atomic(target, "kept"));
    // Without the owner's write bit no new entry can be created in the folder, though the existing
    // file can still be read.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    // The lambda ends the lifetime of permissions_bind before the folder's permissions are put
    // back.
    auto result = [&] {
        kestrune::testing::PermissionsBind permissions_bind;
        EXPECT_TRUE(permissions_bind.binding());
        return write_file_atomic(target, "lost");
    }();
    // Restored before the assertions, because a failing ASSERT returns at once and would leave the
    // folder read-only for the cleanup.
    fs::permissions(dir, fs::perms::owner_all);
    ASSERT_FALSE(result);
    EXPECT_EQ(read_file(target).value(), "kept");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"manifest.json"});
}

// A file-size limit makes the write itself fail part-way, as a full disk would.
TEST_F(FsTest, FailedWriteOfContentKeepsTargetAndRemovesTemporaryFile) {
    auto target = dir / "db.bak";
    ASSERT_TRUE(write_file_atomic(target, "previous"));
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Lowers just the soft limit, since an unprivileged process can raise that again up to the
    // hard one. The 65536 bytes written below go well past 1024.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = write_file_atomic(target, std::string(64 * 1024, 'z'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // Limit and handler are both back in place before the first check of the result, so an early
    // return cannot leak them into later tests.
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().io()->errno_value, EFBIG);
    EXPECT_EQ(read_file(target).value(), "previous");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"db.bak"});
}

using testing::with_file_size_limit;

TEST_F(FsTest, ReplaceViaNamedTemporaryReportsTheFailedStepAndNeverTouchesAnotherWritersTemporary) {
    // One row of the table: arrange prepares the folder before the call, and the other fields say
    // what to write and what must be found afterwards.
    struct Case {
        const char* name;
        std::function<void(const fs::path& temp, const fs::path& target)> arrange;
        std::size_t content_size;
        // Empty when the replacement is expected to succeed.
        std::optional<ReplaceStep> failed_step;
        // Zero means the errno is not compared, as in the row where the target is a folder.
        int errno_value;
        bool temp_left;  // only a temporary the call did not create survives
    };
    const Case cases[] = {
        {"fresh", [](const fs::path&, const fs::path&) {}, 5, std::nullopt, 0, false},
        {"temporary already there",
         [](const fs::path& temp, const fs::path&) { ASSERT_TRUE(write_file_atomic(temp, "theirs")); }, 5,
         ReplaceStep::WriteTemp, EEXIST, true},
        {"content cannot be written", [](const fs::path&, const fs::path&) {}, 64 * 1024, ReplaceStep::WriteTemp,
         EFBIG, false},
        {"target is a folder", [](const fs::path&, const fs::path& target) { fs::create_directories(target / "in"); },
         5, ReplaceStep::Rename, 0, false},
    };
    for (const auto& c : cases) {
        // A folder per case keeps one row's files from being seen by the next, while the file
        // names stay the same.
        const fs::path case_dir = dir / c.name;
        fs::create_directories(case_dir);
        const fs::path target = case_dir / "prefs.json";
        const fs::path temp = case_dir / "prefs.json.1.2.tmp";
        c.arrange(temp, target);
        const std::string content(c.content_size, 'p');
        std::expected<void, ReplaceFailure> result;
        // The limit applies to each row, but the 5-byte contents fit below 1024 and only the 64
        // KiB row runs into it. The result is assigned inside the callback and checked once the
        // limited call has returned.
        with_file_size_limit(1024, [&] { result = replace_file_via(temp, target, content, 0600); });
        if (!c.failed_step) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().error.message;
            EXPECT_EQ(read_file(target).value(), content);
            EXPECT_EQ(mode_of(target), 0600u);
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().step, *c.failed_step) << c.name;
            if (c.errno_value != 0) {
                EXPECT_EQ(result.error().error.errno_value, c.errno_value) << c.name;
            }
        }
        // A temporary the call created must be gone after success and failure alike. One that was
        // there before must remain, and the check below shows it still holds "theirs".
        EXPECT_EQ(fs::exists(temp), c.temp_left) << c.name;
        if (c.temp_left) {
            EXPECT_EQ(read_file(temp).value(), "theirs") << c.name;
        }
    }
}

TEST_F(FsTest, ConcurrentWritersNeverMixContent) {
    auto target = dir / "shared";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            // Thread 0 writes 4096 times 'a' and thread 7 writes 'h', so a file mixed from two
            // writers would contain two different letters.
            std::string content(4096, static_cast<char>('a' + t));
            for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_file_atomic(target, content));
        });
    }
    for (auto& thread : threads) thread.join();
    std::string final = read_file(target).value();
    // An ASSERT, because the next line reads final[0] and needs a non-empty string.
    ASSERT_EQ(final.size(), 4096u);
    EXPECT_EQ(final, std::string(4096, final[0]));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"shared"});
}

TEST_F(FsTest, CreateDirsGivesNewFoldersTheModeAndLeavesExistingOnes) {
    UmaskGuard umask(0);
    fs::create_directories(dir / "existing");
    // Set explicitly to something other than the 0700 expected of new folders, so a changed mode
    // on the existing one would show.
    fs::permissions(dir / "existing", fs::perms(0755));
    ASSERT_TRUE(create_dirs(dir / "existing" / "a" / "b"));
    EXPECT_EQ(mode_of(dir / "existing"), 0755u);
    EXPECT_EQ(mode_of(dir / "existing" / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "existing" / "a" / "b"), 0700u);
    // Existing path: fine, unchanged.
    ASSERT_TRUE(create_dirs(dir / "existing" / "a", 0755));
    EXPECT_EQ(mode_of(dir / "existing" / "a"), 0700u);
}

TEST_F(FsTest, CreateDirsFailsWhereAFileIsInTheWay) {
    ASSERT_TRUE(write_file_atomic(dir / "file", "x"));
    // The path exists but is not a folder, so the existing-path case that succeeds elsewhere must
    // not apply here.
    auto on_file = create_dirs(dir / "file");
    ASSERT_FALSE(on_file);
    EXPECT_EQ(on_file.error().io()->errno_value, ENOTDIR);
    auto below_file = create_dirs(dir / "file" / "sub");
    ASSERT_FALSE(below_file);
    EXPECT_EQ(read_file(dir / "file").value(), "x");
}

TEST_F(FsTest, ReadFileErrorsCarryErrno) {
    auto missing = read_file(dir / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().io()->errno_value, ENOENT);
    auto folder = read_file(dir);
    ASSERT_FALSE(folder);
    // On Linux a folder can be opened for reading and fails with EISDIR when read, so this covers
    // an error that may come after a successful open.
    EXPECT_EQ(folder.error().io()->errno_value, EISDIR);
}

TEST_F(FsTest, ReadFileReadsLargeAndBinaryContent) {
    std::string content;
    // Cycles through all 256 byte values, NUL and newline included, so text handling or a stop at
    // NUL would alter the content. The 300000 bytes make 1171 full cycles and 224 bytes more.
    for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>(i % 256));
    ASSERT_TRUE(write_file_atomic(dir / "blob", content));
    EXPECT_EQ(read_file(dir / "blob").value(), content);
}

// Threads with a small stack (KESTRUNE_MIN_STACK may ask for 64 KiB) read files too.
TEST_F(FsTest, ReadFileFitsOnASmallThreadStack) {
    const std::string content(200000, 'r');
    ASSERT_TRUE(write_file_atomic(dir / "big", content));
    // pthread_create passes a single pointer, so the path going in and the result coming out share
    // one struct. It lives on this function's stack and must outlast the thread.
    struct Job {
        fs::path path;
        Result<std::string> read = std::string();
    } job{dir / "big"};
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_attr_init(&attr), 0);
    // The 200000 bytes of content are about three times this stack, so they could not be held in a
    // local buffer.
    ASSERT_EQ(::pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    const int rc = ::pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            j->read = read_file(j->path);
            return nullptr;
        },
        &job);
    ::pthread_attr_destroy(&attr);
    // Checked before the join, since thread holds no usable id if creation failed.
    ASSERT_EQ(rc, 0);
    ::pthread_join(thread, nullptr);
    // Read after the join, which guarantees that the thread's write to job is finished and
    // visible.
    ASSERT_TRUE(job.read.has_value());
    EXPECT_EQ(*job.read, content);
}

}  // namespace
}  // namespace kestrune::platform
