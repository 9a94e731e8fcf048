// The judgement packet: the UTF-16 cap, criteria numbering, diff line caps, which paths leave the
// machine, the field caps, the fit into the byte limit, and the diffs read from a real repository
// (first commit with a patch wins, an empty patch is sent as null, unresolvable hashes skipped).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services/judgement/packet.hpp"
#include "services/vcs/file_patch.hpp"
#include "services/vcs/git_support.hpp"
#include "support/git_repo.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::judgement::packet_test {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
const std::string kAwsKey = "AKIAABCDEFGHIJKLMNOP";

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(PacketTruncate, CountsUtf16UnitsAndKeepsRoomForTheEllipsis) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", "", 0, ""},
        {"fits exactly", "abcde", 5, "abcde"},
        {"one over", "abcdef", 5, "abcd" + kEllipsis},
        {"limit zero", "a", 0, kEllipsis},
        {"astral counts two, fits", "a" + kSmile, 3, "a" + kSmile},
        {"astral counts two, cut before it", "a" + kSmile + "b", 3, "a" + kEllipsis},
        {"multi-byte BMP counts one", repeat("\xC3\xA9", 4), 4, repeat("\xC3\xA9", 4)},
        {"multi-byte BMP cut on a character", repeat("\xC3\xA9", 5), 4, repeat("\xC3\xA9", 3) + kEllipsis},
        {"600 ASCII name", std::string(600, 'n'), 500, std::string(499, 'n') + kEllipsis},
        {"500 ASCII name", std::string(500, 'n'), 500, std::string(500, 'n')},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        truncate_with_ellipsis(text, c.limit);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(PacketCriteria, NumbersTheFirstSixtyLinesInTextOrder) {
    std::string text;
    for (int i = 1; i <= 61; ++i) text += fmt::format("- criterion {}\n", i);
    const auto criteria = numbered_criteria(text);
    ASSERT_EQ(criteria.size(), 60u);
    EXPECT_EQ(criteria.at("AC1"), "criterion 1");
    EXPECT_EQ(criteria.at("AC60"), "criterion 60");
    EXPECT_FALSE(criteria.contains("AC61"));
    std::vector<std::string> keys;
    for (const auto& [key, _] : criteria) keys.push_back(key);
    EXPECT_EQ((std::vector<std::string>(keys.begin(), keys.begin() + 4)),
              (std::vector<std::string>{"AC1", "AC10", "AC11", "AC12"}));

    EXPECT_TRUE(numbered_criteria("").empty());
    const auto long_line = numbered_criteria(std::string(2'500, 'x'));
    EXPECT_EQ(long_line.at("AC1"), std::string(1'999, 'x') + kEllipsis);
}

TEST(PacketDiffLines, CapsLinesAndCharacters) {
    auto lines = [](int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += fmt::format("l{}\n", i);
        return out;
    };
    std::string sixty_joined = lines(60);
    sixty_joined.pop_back();
    struct Case {
        const char* name;
        std::string diff;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"no final line feed", "a\nb", "a\nb"},
        {"final line feed starts no line", "a\nb\n", "a\nb"},
        {"CR LF becomes LF", "a\r\nb\r\n", "a\nb"},
        {"blank lines kept", "a\n\nb", "a\n\nb"},
        {"exactly sixty", lines(60), sixty_joined},
        {"sixty-one", lines(61), sixty_joined + "\n[truncated 1 lines]"},
        {"long line keeps 240 characters", std::string(300, 'c'), std::string(240, 'c')},
        {"characters, not bytes", repeat("\xC3\xA9", 250), repeat("\xC3\xA9", 240)},
    };
    for (const auto& c : cases) EXPECT_EQ(cap_diff_lines(c.diff), c.expected) << c.name;
}

TEST(PacketPaths, WithholdsRefusedAndSensitivePathsKeepingTheOrder) {
    ZerkPacketInput input;
    input.files = {"src/a.rs", "/etc/passwd", "c:/x.rs", "src/../up.rs", ".env", "src\\b.rs", "./src/c.rs",
                   "config/.env.example"};
    const auto packet = build_zerk_packet(input, "");
    std::vector<std::string> paths;
    for (const auto& entry : packet.unexplained) {
        paths.push_back(entry.path);
        EXPECT_EQ(entry.status, "touched");
        EXPECT_FALSE(entry.change);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"src/a.rs", "src/b.rs", "src/c.rs", "config/.env.example"}));
    EXPECT_EQ(packet.files_withheld, 4u);
    EXPECT_EQ(count_withheld_paths(input.files), 4u);
}

TEST(PacketBuild, KeepsFourHundredEntriesAndCapsEveryText) {
    ZerkPacketInput input;
    input.receipt_id = "R1";
    for (int i = 0; i < 450; ++i) input.files.push_back(fmt::format("src/f{}.rs", i));
    for (int i = 0; i < 70; ++i) input.commit_messages.push_back(fmt::format("commit {}", i));
    input.commit_messages[0] = std::string(2'100, 'm');
    input.name = std::string(600, 'n');
    input.spec = std::string(25'000, 's');
    input.constraints = "keep " + kAwsKey;
    input.acceptance_criteria = "1. no secrets like " + kAwsKey + "\n2. second";
    const auto packet = build_zerk_packet(input, "turn");

    EXPECT_EQ(packet.turn_id, "turn");
    EXPECT_EQ(packet.receipt_id, "R1");
    EXPECT_EQ(packet.unexplained.size(), 400u);
    EXPECT_EQ(packet.unexplained.back().path, "src/f399.rs");
    EXPECT_EQ(packet.files_withheld, 0u);
    ASSERT_EQ(packet.commits.size(), 60u);
    EXPECT_EQ(packet.commits[0], std::string(1'999, 'm') + kEllipsis);
    EXPECT_EQ(packet.commits[59], "commit 59");
    EXPECT_EQ(packet.ticket.name, std::string(499, 'n') + kEllipsis);
    EXPECT_EQ(packet.ticket.spec.size(), 19'999u + kEllipsis.size());
    EXPECT_EQ(packet.ticket.constraints, "keep [REDACTED:aws_access_key]");
    // Criteria are numbered from the scrubbed text.
    EXPECT_EQ(packet.criteria.at("AC1"), "no secrets like [REDACTED:aws_access_key]");
    EXPECT_EQ(packet.criteria.at("AC2"), "second");
    EXPECT_EQ(receipt::serialize_zerk_packet(packet).find(kAwsKey), std::string::npos);
}

PacketChange diffed(std::string path, std::size_t diff_bytes) {
    return {std::move(path), "touched", CommitChange{"m", std::string(diff_bytes, 'd')}};
}

TEST(PacketFit, EmptiesDiffsFromTheEndThenDropsEntriesNeverBelowForty) {
    // Three 100 kB diffs: emptying the last one brings the packet under the limit.
    ZerkPacket packet;
    for (int i = 0; i < 3; ++i) packet.unexplained.push_back(diffed(fmt::format("f{}", i), 100'000));
    fit_zerk_packet(packet);
    EXPECT_FALSE(packet.unexplained[0].change->diff.empty());
    EXPECT_FALSE(packet.unexplained[1].change->diff.empty());
    EXPECT_TRUE(packet.unexplained[2].change->diff.empty());
    EXPECT_LE(receipt::serialize_zerk_packet(packet).size(), kPacketByteLimit);

    // Entries without diffs that alone exceed the limit: entries go from the end, down to 40.
    ZerkPacket crowded;
    for (int i = 0; i < 400; ++i) crowded.unexplained.push_back({fmt::format("{}/{}", std::string(900, 'p'), i), "touched", {}});
    fit_zerk_packet(crowded);
    const auto size = receipt::serialize_zerk_packet(crowded).size();
    EXPECT_LE(size, kPacketByteLimit);
    EXPECT_GT(size + 1'000, kPacketByteLimit);  // only as many dropped as needed

    ZerkPacket hopeless;
    for (int i = 0; i < 50; ++i) hopeless.unexplained.push_back({std::string(7'000, 'q') + std::to_string(i), "touched", {}});
    fit_zerk_packet(hopeless);
    EXPECT_EQ(hopeless.unexplained.size(), 40u);
}

// A repository whose history gives each diff case its own file.
class PacketDiffs : public ::testing::Test {
protected:
    PacketDiffs() : repo_(folder_ / "repo") {
        repo_.write("src/a.rs", "fn a() {}\n");
        repo_.write("src/crlf.rs", "one\r\ntwo\r\n");
        repo_.write(".env", "TOKEN=1\n");
        first_ = repo_.commit_all("first");
        repo_.write("src/a.rs", "fn a() { let key = \"" + kAwsKey + "\"; }\n");
        second_ = repo_.commit_all("second " + kAwsKey);
    }

    ZerkPacketInput input_for(std::vector<std::string> files) {
        ZerkPacketInput input;
        input.receipt_id = "R";
        input.files = std::move(files);
        input.repo_root = repo_.dir().string();
        input.send_diffs = true;
        return input;
    }

    kestrune::testing::TempFolder folder_{"packet-diffs"};
    kestrune::testing::GitRepo repo_;
    std::string first_;
    std::string second_;
};

TEST_F(PacketDiffs, PatchOfAFileAtACommit) {
    vcs::git::ensure_init();
    auto repo = vcs::git::open_exact(repo_.dir());
    ASSERT_TRUE(repo) << repo.error();
    const auto added = vcs::file_diff_at_commit(repo->get(), first_, "src/a.rs");
    ASSERT_TRUE(added);
    EXPECT_NE(added->find("+fn a() {}\n"), std::string::npos) << *added;
    EXPECT_NE(added->find("diff --git a/src/a.rs b/src/a.rs"), std::string::npos) << *added;
    const auto changed = vcs::file_diff_at_commit(repo->get(), second_, "src\\a.rs");
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->find("-fn a() {}\n"), std::string::npos) << *changed;
    EXPECT_EQ(vcs::file_diff_at_commit(repo->get(), second_, "src/crlf.rs"), std::string());
    EXPECT_EQ(vcs::file_diff_at_commit(repo->get(), std::string(40, 'f'), "src/a.rs"), std::nullopt);
    // A pathspec is literal: a pattern matches no file.
    EXPECT_EQ(vcs::file_diff_at_commit(repo->get(), first_, "src/*.rs"), std::string());
}

TEST_F(PacketDiffs, FirstCommitWithAPatchWinsAndEverythingIsScrubbed) {
    auto input = input_for({"src/a.rs", "src/crlf.rs", ".env", "src/none.rs"});
    input.file_commits["src/a.rs"] = {{std::string(40, 'f'), "gone"}, {second_, "second " + kAwsKey}, {first_, "first"}};
    input.file_commits["src/crlf.rs"] = {{second_, "second"}, {first_, "first"}};
    input.file_commits[".env"] = {{first_, "first"}};
    const auto packet = build_zerk_packet(input, "");

    ASSERT_EQ(packet.unexplained.size(), 3u);
    EXPECT_EQ(packet.files_withheld, 1u);
    const auto& a = packet.unexplained[0];
    ASSERT_TRUE(a.change);
    EXPECT_EQ(a.change->commit_message, "second [REDACTED:aws_access_key]");
    EXPECT_NE(a.change->diff.find("[REDACTED:aws_access_key]"), std::string::npos) << a.change->diff;
    EXPECT_EQ(a.change->diff.find(kAwsKey), std::string::npos);
    // The oldest listed commit did not change the file: its empty patch wins and is sent as null.
    const auto& crlf = packet.unexplained[1];
    ASSERT_TRUE(crlf.change);
    EXPECT_EQ(crlf.change->commit_message, "second");
    EXPECT_TRUE(crlf.change->diff.empty());
    EXPECT_NE(receipt::serialize_zerk_packet(packet).find(R"("commit_message":"second","diff":null)"), std::string::npos);
    EXPECT_FALSE(packet.unexplained[2].change);  // not in the map
}

TEST_F(PacketDiffs, CarriageReturnsLeaveTheDiffAndDiffsNeedTheSetting) {
    auto input = input_for({"src/crlf.rs"});
    input.file_commits["src/crlf.rs"] = {{first_, "first"}};
    const auto packet = build_zerk_packet(input, "");
    ASSERT_TRUE(packet.unexplained[0].change);
    EXPECT_EQ(packet.unexplained[0].change->diff.find('\r'), std::string::npos);
    EXPECT_NE(packet.unexplained[0].change->diff.find("+one\n+two"), std::string::npos);

    for (const bool send : {false, true}) {
        auto off = input;
        off.send_diffs = send;
        if (send) off.repo_root.reset();
        const auto plain = build_zerk_packet(off, "");
        EXPECT_FALSE(plain.unexplained[0].change) << send;
    }
}

TEST_F(PacketDiffs, OnlyTheFirstFortyEntriesGetAChange) {
    std::vector<std::string> files;
    for (int i = 0; i < 41; ++i) files.push_back(i == 40 ? "src/a.rs" : fmt::format("src/x{}.rs", i));
    auto input = input_for(files);
    input.file_commits["src/a.rs"] = {{first_, "first"}};
    const auto packet = build_zerk_packet(input, "");
    ASSERT_EQ(packet.unexplained.size(), 41u);
    EXPECT_FALSE(packet.unexplained[40].change);
}

}  // namespace
}  // namespace kestrune::services::judgement::packet_test
