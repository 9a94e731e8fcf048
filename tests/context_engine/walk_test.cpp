// One pass's walk: which files of a repository are read and under which path, what cannot be
// read and is recorded so the stored edges of it are kept, the link rules, and how every reader
// is run over the files it accepts.
#include "context_engine/topology/walk.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "context_engine/topology/source_walk.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"
#include "logging/log.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "support/permissions_bind.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::context_engine::topology::walk_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::write_text;

constexpr std::string_view kEscape = "topology derive: rejected path traversal attempt (escape via symlink)";

// A reader that accepts paths by suffix and remembers what it was handed.
class FakeReader : public TopologyExtractor {
public:
    using Body = std::function<Extraction(const SourceFiles&)>;
    // An empty suffix accepts every path, since any string ends with the empty string. Without a
    // body the reader returns an empty Extraction.
    FakeReader(std::string name, std::string suffix, Body body = {})
        : name_(std::move(name)), suffix_(std::move(suffix)), body_(std::move(body)) {}

    std::string_view name() const override { return name_; }
    bool accepts(std::string_view path) const override { return path.ends_with(suffix_); }
    Extraction extract(const SourceFiles& files) const override { return body_ ? body_(files) : Extraction{}; }
    // Notes the call before delegating to extract, so a reader whose body throws has still
    // recorded that it was run. Paths are copied out of the files, which keeps the record readable
    // after the pass has ended.
    Extraction extract_shared(const SourceFiles& files, ExtractionPass& pass) const override {
        std::vector<std::string> paths;
        for (const SourceFile* file : files) paths.push_back(file->path);
        calls.push_back(std::move(paths));
        pass_sizes.push_back(pass.files.size());
        return extract(files);
    }

    // Mutable because the extractor interface is const, yet a test needs to see what each call
    // received. One inner list stands for one call, so {{}} means a single call with no files.
    mutable std::vector<std::vector<std::string>> calls;  // accepted paths, per call
    // Size of the file list of the whole pass at each call, as opposed to the accepted files
    // listed in calls.
    mutable std::vector<std::size_t> pass_sizes;

private:
    std::string name_;
    std::string suffix_;
    Body body_;
};

// The registry owns the readers and fakes points at the same objects. They live on the heap, so
// references returned by add stay valid while further readers are added, for as long as the
// registry keeps them.
struct Readers {
    ExtractorRegistry registry;
    std::vector<FakeReader*> fakes;
    FakeReader& add(std::string name, std::string suffix = "", FakeReader::Body body = {}) {
        auto reader = std::make_unique<FakeReader>(std::move(name), std::move(suffix), std::move(body));
        // The raw pointer has to be taken before the move below, which leaves reader empty.
        fakes.push_back(reader.get());
        registry.push_back(std::move(reader));
        return *fakes.back();
    }
};

// Folder listing order depends on the system, so tests compare sorted paths unless order is what
// they check.
std::vector<std::string> sorted_paths(const WalkOutput& out) {
    std::vector<std::string> paths;
    for (const auto& file : out.files) paths.push_back(file.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Points into out.files, so it is valid only while out lives unchanged. It is null when no file
// has that path.
const SourceFile* file_at(const WalkOutput& out, std::string_view path) {
    for (const auto& file : out.files) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

// Accepts either integer type a count may be logged with. A missing field or another type gives -1
// rather than 0, so a check for a count of 0 fails when the field is absent.
std::int64_t int_field(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    if (value == nullptr) return -1;
    if (const auto* u = std::get_if<std::uint64_t>(value)) return static_cast<std::int64_t>(*u);
    if (const auto* i = std::get_if<std::int64_t>(value)) return *i;
    return -1;
}

std::string text_field(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    const auto* text = value ? std::get_if<std::string>(value) : nullptr;
    return text ? *text : std::string();
}

// The one counts line of a pass, or none.
std::optional<logging::Record> counts_line(const logging::Capture& capture) {
    for (const auto& record : capture.records()) {
        // The match is on the start of the message because the counts that follow differ from test
        // to test.
        if (record.message.starts_with("topology derive: skipped ")) return record;
    }
    return std::nullopt;
}

Result<WalkOutput> walk(const Readers& readers, const fs::path& root) {
    return walk_and_extract(readers.registry, root.string(), "P");
}

TEST(TopologyWalk, ReadsTheSourceFilesTheRulesKeep) {
    kestrune::testing::TempFolder root("topo-walk");
    write_text(root / "src/main.rs", "fn main() {}");
    // Extensions are compared with case, so RS is not rs. The next file has nothing before its dot
    // and is no source file either.
    write_text(root / "src/Main.RS");
    write_text(root / "src/.rs");
    write_text(root / "Makefile");
    write_text(root / "notes.txt");
    write_text(root / "go.mod", "module x");
    write_text(root / "build.kts");
    write_text(root / "web/a.test.ts");
    // Folder names are compared with case here: this one is skipped, while NODE_MODULES further
    // down is walked.
    write_text(root / "web/node_modules/dep/index.js");
    // Skipped although the folder is not called plain target: the name with a suffix counts as
    // build output too.
    write_text(root / "target-debug/gen.rs");
    // Kept, because tsbuildinfo stands in the middle of the name. The folder in the next line ends
    // with it, in mixed case, and is skipped with everything inside.
    write_text(root / "web/out.tsbuildinfo.ts");
    write_text(root / "web/cache.TsBuildInfo/inside.ts");
    // Only parts of .claude are left out: this folder is skipped, while the hooks folder beside it
    // is read.
    write_text(root / ".claude/tasks/plan.ts");
    write_text(root / ".claude/Settings.json.ts");  // artefact file entries are plain prefixes
    write_text(root / ".claude/hooks/check.ts");
    write_text(root / "NODE_MODULES/kept.js");
    // On a POSIX system a backslash is an ordinary character in a name, so it must come back
    // unchanged and not as a separator.
    write_text(root / "name\\with\\backslash.ts");
    // The three leading bytes are a UTF-8 byte order mark. They are stripped before the content is
    // stored, so readers start at the first real character.
    write_text(root / "bom.py", "\xEF\xBB\xBFimport os\n");
    // A checkout inside a vendor-code folder: its name is skipped everywhere in the repository.
    write_text(root / "third_party/lib/.git/HEAD");
    write_text(root / "third_party/lib/vendored.ts");
    write_text(root / "src/lib/also_skipped.ts");
    // Shows that third_party itself is still walked: only the name of the checkout inside it is
    // skipped.
    write_text(root / "third_party/own.ts");
    // The same checkout under an ordinary folder adds nothing.
    write_text(root / "libs/tool/.git/HEAD");
    write_text(root / "libs/tool/kept.go");

    Readers readers;
    readers.add("all");
    logging::Capture capture;
    auto out = walk(readers, root.path());
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_TRUE(out->repo_present);
    EXPECT_EQ(sorted_paths(*out),
              (std::vector<std::string>{".claude/hooks/check.ts", "NODE_MODULES/kept.js", "bom.py", "build.kts",
                                        "go.mod", "libs/tool/kept.go", "name\\with\\backslash.ts", "src/main.rs",
                                        "third_party/own.ts", "web/a.test.ts", "web/out.tsbuildinfo.ts"}));
    EXPECT_EQ(file_at(*out, "bom.py")->content, "import os\n");
    EXPECT_EQ(file_at(*out, "src/main.rs")->content, "fn main() {}");
    EXPECT_TRUE(out->unreadable_dirs.empty());
    EXPECT_TRUE(out->unreadable_files.empty());
    EXPECT_TRUE(out->errors.empty());
    EXPECT_FALSE(counts_line(capture)) << "nothing was skipped, so nothing is reported";
}

TEST(TopologyWalk, SourceFileNamesAreKnownByTheirLastExtension) {
    // The part after the last dot decides, and something must stand before that dot: x.d.ts and
    // .hidden.py qualify, .rs does not. An empty extension, as in "a.", and one in other case, as
    // in x.TS, are refused.
    const struct {
        std::string_view name;
        bool source;
    } cases[] = {
        {"main.rs", true},    {"go.mod", true},     {"build.kts", true},  {"x.d.ts", true},   {"a.min.mjs", true},
        {"Main.RS", false},   {".rs", false},       {"..", false},        {"Makefile", false}, {"notes.txt", false},
        {"rs", false},        {"a.", false},        {"a.rs.bak", false},  {".hidden.py", true}, {"x.TS", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_source_file_name(c.name), c.source) << c.name;
}

TEST(TopologyWalk, SubtreesComeWhereTheirFolderIsListed) {
    kestrune::testing::TempFolder root("topo-walk");
    write_text(root / "a/b/c/one.ts");
    write_text(root / "a/b/two.ts");
    write_text(root / "a/b/c/d/three.ts");
    write_text(root / "z.ts");
    Readers readers;
    readers.add("all");
    auto out = walk(readers, root.path());
    ASSERT_TRUE(out);
    // Whatever order the system lists, a folder's files never interleave with a sibling's.
    std::vector<std::string> order;
    for (const auto& file : out->files) order.push_back(file.path);
    // Gives the index of a path in walk order, or the size of the list when the path is absent.
    const auto pos = [&](std::string_view path) { return std::find(order.begin(), order.end(), path) - order.begin(); };
    ASSERT_EQ(order.size(), 4u);
    const auto first_under_a = std::min({pos("a/b/c/one.ts"), pos("a/b/two.ts"), pos("a/b/c/d/three.ts")});
    // The three files under a must fill three neighbouring places, so z.ts comes before the first
    // or after the third. With the first at 0, z.ts at 3 passes, while z.ts at 1 or 2 would split
    // the group and fail.
    EXPECT_TRUE(pos("z.ts") < first_under_a || pos("z.ts") > first_under_a + 2);
}

TEST(TopologyWalk, FolderDepthStopsBelowSixteenLevelsWithoutACount) {
    kestrune::testing::TempFolder root("topo-walk");
    fs::path level16 = root.path();
    // Builds d1/d2 and so on down to the deepest folder still read. The file placed there must be
    // found, and the one a level further down must not.
    for (int i = 1; i <= kMaxWalkDepth; ++i) level16 /= "d" + std::to_string(i);
    write_text(level16 / "deep.rs");
    write_text(level16 / "d17" / "deeper.rs");
    Readers readers;
    readers.add("all");
    logging::Capture capture;
    auto out = walk(readers, root.path());
    ASSERT_TRUE(out);
    ASSERT_EQ(out->files.size(), 1u);
    EXPECT_TRUE(out->files[0].path.ends_with("/d16/deep.rs"));
    // Stopping at the depth limit is not an error, so nothing is reported as skipped.
    EXPECT_FALSE(counts_line(capture));
}

TEST(TopologyWalk, LinksAreReadOnlyWhenTheirTargetLiesInsideTheRoot) {
    kestrune::testing::TempFolder root("topo-walk");
    // A separate temporary folder, so links to it really leave the root.
    kestrune::testing::TempFolder outside("topo-walk-outside");
    write_text(outside / "secret.ts", "export const key = 1;");
    write_text(outside / "dir/inner.ts");
    write_text(root / "web/src/lib/api.ts", "export {}");
    fs::create_symlink(outside / "secret.ts", root / "web/src/outside.ts");
    // A relative target is resolved from the folder of the link, here web/src, and not from the
    // root or the working directory.
    fs::create_symlink("lib/api.ts", root / "web/src/alias.ts");
    // The name of this link has no source extension, so it is neither followed nor counted, even
    // though its target lies outside. That is why a single escape is expected below.
    fs::create_directory_symlink(outside / "dir", root / "linked");
    fs::create_directory_symlink(root / "web/src/lib", root / "inner_dir.ts");
    fs::create_symlink(root / "missing.ts", root / "dangling.ts");

    Readers readers;
    readers.add("all");
    logging::Capture capture;
    auto out = walk(readers, root.path());
    ASSERT_TRUE(out);
    // The inside link is read under its own path; nothing is read through a folder link.
    EXPECT_EQ(sorted_paths(*out), (std::vector<std::string>{"web/src/alias.ts", "web/src/lib/api.ts"}));
    EXPECT_EQ(file_at(*out, "web/src/alias.ts")->content, "export {}");

    const auto escapes = capture.find(kEscape);
    // Only the file link that leaves the root is logged, under the path of the link and not that
    // of its target.
    ASSERT_EQ(escapes.size(), 1u);
    EXPECT_EQ(escapes[0].level, logging::Level::Warn);
    EXPECT_EQ(text_field(escapes[0], "source_path"), "web/src/outside.ts");

    // A link to a folder with a source extension is a candidate that cannot be read as a file;
    // a dangling link is counted but there is nothing of it to keep.
    EXPECT_EQ(out->unreadable_files, (std::set<std::string>{"inner_dir.ts"}));
    const auto counts = counts_line(capture);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->message, "topology derive: skipped 1 escape-attempt and 2 unreadable files");
    EXPECT_EQ(text_field(*counts, "project_id"), "P");
    EXPECT_EQ(int_field(*counts, "skipped_escape"), 1);
    EXPECT_EQ(int_field(*counts, "skipped_read_error"), 2);
    EXPECT_EQ(int_field(*counts, "unreadable_dirs"), 0);
}

TEST(TopologyWalk, FilesOverTheSizeLimitAreNotReadAndTheRunSaysWhich) {
    kestrune::testing::TempFolder root("topo-walk");
    // Exactly at the limit is still read. Only the file with one byte more, src/over.rs, is too
    // large.
    write_text(root / "src/exact.py", std::string(kMaxSourceFileBytes, 'a'));
    write_text(root / "src/small.py", "import os\n");
    // Sparse: the walk must not read (or hold) half a gigabyte to find out.
    write_text(root / "src/big.py", "");
    fs::resize_file(root / "src/big.py", 512ull << 20);
    write_text(root / "src/over.rs", std::string(kMaxSourceFileBytes + 1, 'b'));
    // A link is judged by the size of its target, so this one is over the limit as well and adds
    // to the total.
    fs::create_symlink("over.rs", root / "src/linked.rs");
    // With big.py, over.rs and linked.rs these 25 make 28 files over the limit: twenty get a line
    // of their own and the last line counts the other 8.
    for (int i = 0; i < 25; ++i) {
        const fs::path generated = root / ("gen/g" + std::to_string(100 + i) + ".js");
        write_text(generated, "");
        fs::resize_file(generated, kMaxSourceFileBytes + 1);
    }
    Readers readers;
    readers.add("all");
    logging::Capture capture;
    auto out = walk(readers, root.path());
    ASSERT_TRUE(out);
    EXPECT_EQ(sorted_paths(*out), (std::vector<std::string>{"src/exact.py", "src/small.py"}));
    // Not unreadable: what an earlier pass found in such a file is not kept.
    EXPECT_TRUE(out->unreadable_files.empty());
    std::vector<std::string> named;
    for (const auto& error : out->errors) {
        // Keeps only the messages of the walk itself, so that the count below is not disturbed by
        // messages of readers.
        if (error.starts_with("walk: ")) named.push_back(error);
    }
    // Twenty named in walk order, then a count of the rest.
    ASSERT_EQ(named.size(), 21u);
    const auto names = [&](std::string_view text) {
        return std::any_of(named.begin(), named.end(), [&](const std::string& e) { return e.find(text) != std::string::npos; });
    };
    // The size in the message is 512 times 1048576 bytes, and the limit of 2097152 bytes is 2 MiB.
    EXPECT_TRUE(names("walk: src/big.py not read: 536870912 bytes, over the 2097152-byte limit for source files"));
    EXPECT_EQ(named.back(), "walk: 8 more files over the 2097152-byte limit not read");
    // The log gets one record for the whole pass, however many files were too large.
    ASSERT_EQ(capture.find("topology derive: source files over the size limit were not read").size(), 1u);
}

TEST(TopologyWalk, TextThatIsNotUtf8IsCountedAndNamesThatAreNotAreNeverRecorded) {
    kestrune::testing::TempFolder root("topo-walk");
    // The byte C3 opens a two-byte sequence, but 28 is a plain parenthesis and no continuation
    // byte, so the text is not valid UTF-8.
    write_text(root / "bad.ts", "const a = \"\xC3\x28\";");
    write_text(root / "good.ts", "ok");
    // FF and FE never occur in UTF-8, which makes this file name and the folder name below
    // impossible to store as text.
    write_text(root / "bad-\xFF-name.ts");
    write_text(root / "dir-\xFE/inside.ts");
    write_text(root / "ignored-\xFF.txt");
    Readers readers;
    readers.add("all");
    logging::Capture capture;
    auto out = walk(readers, root.path());
    ASSERT_TRUE(out);
    EXPECT_EQ(sorted_paths(*out), (std::vector<std::string>{"good.ts"}));
    // Only the file with a valid name can be listed. The two broken names appear in the count
    // alone.
    EXPECT_EQ(out->unreadable_files, (std::set<std::string>{"bad.ts"}));
    const auto counts = counts_line(capture);
    ASSERT_TRUE(counts);
    // bad.ts, the file and the folder with broken names; the .txt is no candidate at all.
    EXPECT_EQ(int_field(*counts, "skipped_read_error"), 3);
    EXPECT_EQ(int_field(*counts, "skipped_escape"), 0);
}

TEST(TopologyWalk, FoldersThatCannotBeListedAreRecordedOnce) {
    kestrune::testing::TempFolder root("topo-walk");
    write_text(root / "open/a.ts");
    write_text(root / "closed/b.ts");
    write_text(root / "open/closed_too/c.ts");
    // The permissions are removed only after the files exist, since nothing could be created in
    // these folders afterwards.
    fs::permissions(root / "closed", fs::perms::none);
    fs::permissions(root / "open/closed_too", fs::perms::none);
    // Resolved before the walk because walk_source_files is called directly here, and a temporary
    // folder may itself be reached through a link.
    const fs::path canonical = fs::canonical(root.path());
    kestrune::testing::PermissionsBind permissions_bind;
    // Permission bits do not normally stop a superuser from listing a folder. If they had no
    // effect on this process, both folders would be read and the checks below would mean nothing.
    ASSERT_TRUE(permissions_bind.binding());
    auto walked = walk_source_files(canonical, {});
    ASSERT_TRUE(walked);
    std::vector<std::string> dirs = walked->unreadable_dirs;
    // The order in which the folders fail follows the listing order, so it is removed before
    // comparing.
    std::sort(dirs.begin(), dirs.end());
    EXPECT_EQ(walked->files.size(), 1u);
    if (!walked->files.empty()) {
        EXPECT_EQ(walked->files[0].path, "open/a.ts");
    }
    EXPECT_EQ(dirs, (std::vector<std::string>{"closed", "open/closed_too"}));
    // Each closed folder counts once. The files inside stay unknown, so they add neither to this
    // count nor to the unreadable files.
    EXPECT_EQ(walked->skipped_read_error, 2);
    EXPECT_TRUE(walked->unreadable_files.empty());
}

TEST(TopologyWalk, TheRepositoryFolderMustBeARealAbsoluteFolder) {
    kestrune::testing::TempFolder temp("topo-walk");
    write_text(temp / "repo/a.ts");
    write_text(temp / "file.ts");
    fs::create_directory_symlink(temp / "repo", temp / "linked-repo");
    const std::string missing_text = "topology derive: repo_connection path missing or not a directory: ";
    // Names the real repository folder from the current directory, so it can only be refused for
    // being relative and not for being absent.
    const std::string relative = fs::relative(temp / "repo", fs::current_path()).string();
    // Absent, a file, a link to a folder, two relative paths and an empty path all end in the same
    // error, which repeats the path as it was stored.
    for (const std::string& stored : {(temp / "absent").string(), (temp / "file.ts").string(),
                                     (temp / "linked-repo").string(), relative, std::string("repo"), std::string()}) {
        Readers readers;
        auto& reader = readers.add("all");
        auto out = walk_and_extract(readers.registry, stored, "P");
        ASSERT_FALSE(out) << stored;
        EXPECT_EQ(out.error().kind(), AppError::Kind::Other);
        EXPECT_EQ(out.error().to_string(), missing_text + stored);
        EXPECT_TRUE(reader.calls.empty()) << "no reader runs when the walk fails";
    }
}

TEST(TopologyWalk, WithoutARepositoryEveryReaderStillRunsOnce) {
    Readers readers;
    auto& first = readers.add("first", ".ts");
    auto& second = readers.add("second", ".rs");
    // nullopt stands for a project without a repository and succeeds. An empty path, as in the
    // test above, counts as a broken connection and fails.
    auto out = walk_and_extract(readers.registry, std::nullopt, "P");
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->repo_present);
    EXPECT_TRUE(out->files.empty());
    // One call with an empty list of files. A reader that was never run would leave calls itself
    // empty.
    EXPECT_EQ(first.calls, (std::vector<std::vector<std::string>>{{}}));
    EXPECT_EQ(second.calls, (std::vector<std::vector<std::string>>{{}}));
    ASSERT_EQ(out->outputs.size(), 2u);
    EXPECT_EQ(out->outputs[0].name, "first");
    EXPECT_EQ(out->outputs[1].name, "second");
}

TEST(TopologyWalk, ReadersSeeTheFilesTheyAcceptAndOneThatThrowsCostsOnlyItsOwnOutput) {
    kestrune::testing::TempFolder root("topo-walk");
    write_text(root / "a.ts", "A");
    write_text(root / "b.rs", "B");
    write_text(root / "c.ts", "C");
    Readers readers;
    auto& ts = readers.add("ts_reader", ".ts", [](const SourceFiles& files) {
        Extraction extraction;
        for (const SourceFile* file : files) {
            NodeDraft node;
            node.kind = "ts_module";
            node.name = file->path;
            extraction.nodes.push_back(std::move(node));
        }
        extraction.warnings.push_back(ExtractionWarning{"odd import", "a.ts", 3});
        // A warning may lack a file and a line. Neither appears in the stored error, which
        // consists of the reader's name and the message, so both warnings come out in the same
        // form.
        extraction.warnings.push_back(ExtractionWarning{"second note", std::nullopt, std::nullopt});
        return extraction;
    });
    // The text of the exception is not passed on: the error names the reader and a fixed phrase,
    // without "boom".
    readers.add("thrower", ".rs", [](const SourceFiles&) -> Extraction { throw std::runtime_error("boom"); });
    // An int is not derived from std::exception, so the pass needs a handler for any type. Without
    // one this throw would end the test run.
    readers.add("odd_thrower", ".rs", [](const SourceFiles&) -> Extraction { throw 42; });
    auto& none = readers.add("none", ".go");
    auto out = walk(readers, root.path());
    ASSERT_TRUE(out);

    ASSERT_EQ(ts.calls.size(), 1u);
    auto accepted = ts.calls[0];
    // Files reach a reader in walk order, which depends on the system.
    std::sort(accepted.begin(), accepted.end());
    EXPECT_EQ(accepted, (std::vector<std::string>{"a.ts", "c.ts"}));
    EXPECT_EQ(none.calls, (std::vector<std::vector<std::string>>{{}})) << "called even with no file";
    EXPECT_EQ(ts.pass_sizes, (std::vector<std::size_t>{3})) << "the pass cell holds every walked file";

    EXPECT_EQ(out->errors, (std::vector<std::string>{"ts_reader: odd import", "ts_reader: second note",
                                                     "thrower: panicked during extract",
                                                     "odd_thrower: panicked during extract"}));
    // Four readers ran, but the two that threw leave no output at all, not even an empty one. The
    // remaining outputs keep the order of registration.
    ASSERT_EQ(out->outputs.size(), 2u);
    EXPECT_EQ(out->outputs[0].name, "ts_reader");
    EXPECT_EQ(out->outputs[0].extraction.nodes.size(), 2u);
    EXPECT_TRUE(out->outputs[0].extraction.warnings.empty()) << "warnings move into the pass's errors";
    EXPECT_EQ(out->outputs[1].name, "none");
}

TEST(TopologyWalk, RegexGiveUpsAreCountedPerFileAndReportedOncePerPass) {
    kestrune::testing::TempFolder root("topo-walk");
    write_text(root / "a.ts");
    write_text(root / "b.ts");
    Readers readers;
    const auto give_up_on_each = [](const SourceFiles& files) {
        // Imitates a reader whose pattern search gave up on every file it was handed.
        for (const SourceFile* file : files) note_regex_give_up(file->path);
        return Extraction{};
    };
    readers.add("one", ".ts", give_up_on_each);
    // This reader accepts only a.ts, which is therefore noted twice while b.ts is noted once.
    // Three notes on two different files must be reported as 2.
    readers.add("two", "a.ts", give_up_on_each);
    logging::Capture capture;
    auto out = walk(readers, root.path());
    ASSERT_TRUE(out);
    std::vector<logging::Record> warnings;
    for (const auto& record : capture.records()) {
        if (record.message.find("pattern search gave up") != std::string::npos) warnings.push_back(record);
    }
    // Two readers gave up, yet one record covers the whole pass.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, logging::Level::Warn);
    EXPECT_EQ(int_field(warnings[0], "files"), 2);
    EXPECT_EQ(text_field(warnings[0], "project_id"), "P");
    EXPECT_TRUE(out->errors.empty()) << "a give-up changes nothing stored";

    // Outside a pass a note goes nowhere.
    note_regex_give_up("elsewhere.ts");
    // Capturing starts after the stray note, and the next pass has no readers that could add one.
    // An empty log shows that the note was not carried over into that pass.
    logging::Capture quiet;
    auto again = walk_and_extract(Readers{}.registry, std::nullopt, "P");
    ASSERT_TRUE(again);
    EXPECT_TRUE(quiet.records().empty());
}

}  // namespace
}  // namespace kestrune::context_engine::topology::walk_test
