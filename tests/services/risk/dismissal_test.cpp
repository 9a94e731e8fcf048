// Risk-action dismissal: the recursive-delete analyser's refusals and the read-only and quoted-text
// excuses.
#include "services/risk/dismissal.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"
#include "util/text.hpp"

namespace kestrune::services::risk {
namespace {

namespace fs = std::filesystem;

// A worktree <R> with a nested worktree <R>/.worktrees/b, a plain folder `build`, a symbolic link
// `link` to a folder outside, and <alias>, a link to <R> itself.
class DismissalTest : public ::testing::Test {
protected:
    // The parent folder `app` comes into being with `build`, since create_directories makes
    // missing parents. Each symbolic link is made after the folder it points to. `link` is spelled
    // as a child of the worktree but leads to `outside`, while `alias` is spelled as a sibling of
    // the worktree but leads into it, so the tests can tell a path's spelling from the place it
    // reaches.
    DismissalTest() {
        fs::create_directories(root() / "build");
        fs::create_directories(root() / ".worktrees" / "b");
        fs::create_directories(folder_ / "outside");
        fs::create_directory_symlink(folder_ / "outside", root() / "link");
        fs::create_directory_symlink(root(), folder_ / "alias");
    }

    fs::path root() const { return folder_ / "app"; }

    // Puts real paths in place of the marks, so a case can be written before the temporary
    // folder's location is known. `rm -r -f -v <R>/x <R>/y` gets both of its marks replaced. The
    // search resumes at the start of the text just put in, so a path must not contain its own
    // mark, or the loop would not end.
    std::string expand(std::string text) const {
        // `<upper>` is just another spelling of the worktree's path; the fixture makes no folder
        // `APP`.
        const std::pair<std::string, std::string> marks[] = {
            {"<R>", root().string()},
            {"<alias>", (folder_ / "alias").string()},
            {"<upper>", (folder_ / "APP").string()},
        };
        for (const auto& [mark, path] : marks) {
            for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.replace(at, mark.size(), path);
        }
        return text;
    }

    // The second root lies inside the first. `<R>/.worktrees` is therefore inside one worktree and
    // at the same time the parent of another, which is what its case in the refusal table turns
    // on.
    std::vector<std::string> roots() const { return {root().string(), (root() / ".worktrees" / "b").string()}; }

    // Runs one unit through dismissal_reason() with a fresh context, so nothing a context may
    // remember passes from one case to the next. A result of nullopt means the unit is not
    // excused.
    std::optional<RiskNoteReason> judge(const std::string& unit, ScanMode mode, bool from_heredoc = false,
                                        std::vector<std::string> folders = {}) {
        // An empty list means the fixture's own roots, so a caller can't use it to ask for a scan
        // without worktrees.
        if (folders.empty()) folders = roots();
        // The context takes a callable that returns the folders, not the list itself. The lambda
        // holds its own copy of the list.
        RiskScanContext context([folders] { return folders; }, mode);
        return dismissal_reason(expand(unit), from_heredoc, context);
    }

    testing::TempFolder folder_{"dismissal"};
};

// Takes the excuse for a recursive delete apart, one condition at a time. The accepted forms come
// first; nearly all the refusals change one thing in them, so a failing line points at the
// condition that moved.
TEST_F(DismissalTest, RecursiveDeleteRefusals) {
    const std::optional<RiskNoteReason> inside = RiskNoteReason::InsideWorktree;
    // Targets are judged by spelling as well as by place: `<alias>/build` reaches the worktree's
    // own `build` and is still refused, while `<R>/not-yet/there` is accepted though it does not
    // exist. Refused names are matched beyond their plain form, as `.GIT`, `.Env.local` and
    // `nul.txt` show. Flags go by a narrow list: `-r -f` passes, `--force -r` does not. One target
    // outside, as in `<R>/x /tmp`, refuses the whole command.
    const std::vector<std::pair<std::string, std::optional<RiskNoteReason>>> cases = {
        {"rm -rf <R>/build", inside},
        {"rm -rf <R>/not-yet/there", inside},
        {"rm -rf -- <R>/x", inside},
        {"rm -rfv --one-file-system <R>/x", inside},
        {"rm -r -f -v <R>/x <R>/y", inside},
        {"rm -rf <R>/link", std::nullopt},
        {"rm -rf <R>/link/deeper", std::nullopt},
        {"rm -rf <alias>/build", std::nullopt},
        {"rm -rf <upper>/build", std::nullopt},
        {"rm -rf build", std::nullopt},
        {"rm -rf <R>", std::nullopt},
        {"rm -rf <R>/.worktrees", std::nullopt},
        {"rm -rf <R>/..", std::nullopt},
        {"rm -rf <R>/.git", std::nullopt},
        {"rm -rf <R>/.GIT", std::nullopt},
        {"rm -rf <R>/.github/x", std::nullopt},
        {"rm -rf <R>/git~1", std::nullopt},
        {"rm -rf <R>/.env", std::nullopt},
        {"rm -rf <R>/.Env.local", std::nullopt},
        {"rm -rf <R>/.husky", std::nullopt},
        {"rm -rf <R>/.claude", std::nullopt},
        {"rm -rf <R>/.kestrune/x", std::nullopt},
        {"rm -rf <R>/nul.txt", std::nullopt},
        {"rm -rf <R>/COM1", std::nullopt},
        {"rm -rf <R>/x.", std::nullopt},
        {"rm -rf <R>/...", std::nullopt},
        {"rm -rf <R>/a:b", std::nullopt},
        {"rm -rf <R>/../other", std::nullopt},
        {"rm -rf ~/x", std::nullopt},
        {"rm -rf <R>/a*b", std::nullopt},
        {"rm -rf \"<R>/x\"", std::nullopt},
        {"rm -rf <R>/x\\ y", std::nullopt},
        {"rm -ri <R>/x", std::nullopt},
        {"rm --force -r <R>/x", std::nullopt},
        {"rm -rf --no-preserve-root <R>/x", std::nullopt},
        {"rm -rf - <R>/x", std::nullopt},
        {"rm -rf <R>/x /tmp", std::nullopt},
        {"rm -rf <R>/x /d/tmp", std::nullopt},
        {"sudo rm -rf <R>/x", std::nullopt},
        {"RM -rf <R>/x", std::nullopt},
        {"X=1 rm -rf <R>/x", std::nullopt},
    };
    // A failure prints the unit with its marks still in it, so the message matches the table line
    // and not the temporary path.
    for (const auto& [unit, reason] : cases) EXPECT_EQ(judge(unit, ScanMode::SingleRemove), reason) << unit;
}

// The target does lie below `/`, yet a root of `/` must not excuse it, or a delete anywhere on the
// machine would count as inside a worktree.
TEST_F(DismissalTest, RootsThatPlaceNothingExcuseNothing) {
    // The first element names the type and the other braced lists convert to it. Each list has one
    // entry, so judge() passes it on instead of putting in roots().
    for (const auto& folders : {std::vector<std::string>{"/"}, {"relative/app"}, {""}}) {
        EXPECT_EQ(judge("rm -rf <R>/build", ScanMode::SingleRemove, false, folders), std::nullopt) << folders.front();
    }
}

// The same unit turns up with a different mode or heredoc flag, to show that the text alone does
// not decide. `echo "git push --force"` is NotHead under AllBenign, but gets no excuse under
// SingleRemove or when it comes from a heredoc.
TEST_F(DismissalTest, ReadOnlyAndQuotedTextInBenignCommands) {
    struct Case {
        std::string unit;
        ScanMode mode;
        bool from_heredoc;
        std::optional<RiskNoteReason> reason;
    };
    // Quoting is what earns NotHead: `echo git push --force` has the same words unquoted and stays
    // unexcused. With `"git push" --force` it is enough that the command words are quoted. A
    // redirect to `run.sh` takes the excuse away, because the quoted text would then land in a
    // script.
    const std::vector<Case> cases = {
        {"cat notes.md", ScanMode::AllBenign, false, RiskNoteReason::ReadOnly},
        {"echo \"git push --force\"", ScanMode::AllBenign, false, RiskNoteReason::NotHead},
        {"git commit -m 'npm publish' -m \"DROP TABLE x;\"", ScanMode::AllBenign, false, RiskNoteReason::NotHead},
        {"echo git push --force", ScanMode::AllBenign, false, std::nullopt},
        {"echo \"git push\" --force", ScanMode::AllBenign, false, RiskNoteReason::NotHead},
        {"git push --force", ScanMode::AllBenign, false, std::nullopt},
        {"echo \"git push --force\" > run.sh", ScanMode::AllBenign, false, std::nullopt},
        {"echo \"git push --force\"", ScanMode::SingleRemove, false, std::nullopt},
        {"echo \"git push --force\"", ScanMode::AllBenign, true, std::nullopt},
        {"cat notes.md", ScanMode::AllBenign, true, std::nullopt},
        {"rm -rf <R>/build", ScanMode::SingleRemove, true, std::nullopt},
        {"rm -rf <R>/build", ScanMode::AllBenign, false, std::nullopt},
        {"echo hello", ScanMode::AllBenign, true, std::nullopt},
        // A text no matcher can read (not UTF-8) is never excused, quoted or not.
        {"echo \"git push --force\" \xFF", ScanMode::AllBenign, false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(judge(c.unit, c.mode, c.from_heredoc), c.reason) << c.unit;
}

// Empty and `.` components drop out, so `a/./b//c/` gives a, b, c. A leading slash is kept as a
// component of its own, which keeps `/x` apart from `x`. Letter case stays as typed, and a
// backslash does not separate components.
TEST(NormaliseTargetPathTest, KeepsComponentsAsTyped) {
    using Parts = std::vector<std::string>;
    // A `..` makes the whole result nullopt instead of being folded away, since folding by text
    // can give the wrong place when the component before it is a symbolic link. `Parts{}` is
    // different: it is a result that has no components, and it does not compare equal to nullopt.
    const std::vector<std::pair<std::string, std::optional<Parts>>> cases = {
        {"/home/me/App", Parts{"/", "home", "me", "App"}},
        {"a/./b//c/", Parts{"a", "b", "c"}},
        {"/x/../y", std::nullopt},
        {"/mnt/c/x", Parts{"/", "mnt", "c", "x"}},
        {"C:\\Work", Parts{"C:\\Work"}},
        {"/", Parts{"/"}},
        {"", Parts{}},
    };
    for (const auto& [text, parts] : cases) EXPECT_EQ(normalise_target_path(text), parts) << text;
}

// insert_risk_scan_note() writes these texts to the reason column, as the notes tests read back. A
// changed label would no longer match the rows already stored.
TEST(RiskNoteReasonTest, LabelsAreTheStoredTexts) {
    EXPECT_EQ(risk_note_reason_label(RiskNoteReason::NotHead), "not_head");
    EXPECT_EQ(risk_note_reason_label(RiskNoteReason::ReadOnly), "read_only");
    EXPECT_EQ(risk_note_reason_label(RiskNoteReason::LoopbackUrl), "loopback_url");
    EXPECT_EQ(risk_note_reason_label(RiskNoteReason::InsideWorktree), "inside_worktree");
}

}  // namespace
}  // namespace kestrune::services::risk
