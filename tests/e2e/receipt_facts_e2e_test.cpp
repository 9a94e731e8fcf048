// Every fact a receipt states must hold against what the actors did and against git's own history:
// scenes of several agent sessions and the developer on one repository, driven through the
// installed Claude Code and Codex hook commands, each checked against `git log` and the files.
#include "e2e/hook_road_fixture.hpp"

namespace kestrune::e2e::hook_road {
namespace {

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"README.md", "# flask\n"},
    {"docs/api.rst", "API\n===\n\nThe app object.\n"},
    {"docs/cli.rst", "CLI\n===\n\nRun it.\n"},
    {"docs/notes.rst", "Notes\n"},
    {"docs/tutorial.rst", "Tutorial\n========\n\nStart here.\n"},
    {"src/flask/helpers.py", "def helper():\n    return 1\n"},
    {"src/flask/ctx.py", "class Ctx:\n    pass\n"},
    {"src/flask/app.py", "app = 1\n"},
    {"src/flask/json.py", "def dumps():\n    return ''\n"},
    {"src/flask/views.py", "class View:\n    pass\n"},
};

class ReceiptFactsE2eTest : public HookRoadE2eTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_on(kFiles)); }
};

// A test run makes its cache folder the way pytest does (its files in a temporary folder of the
// project, with a ".gitignore" of "*", renamed into place, then the run's own cache files): the
// folder's own .gitignore keeps all of it out of the record.
TEST_F(ReceiptFactsE2eTest, ACacheFolderIgnoredByItsOwnGitignoreIsNotRecorded) {
    const std::string make_cache =
        "python3 -c \"import os, tempfile, pathlib\n"
        "with tempfile.TemporaryDirectory(prefix='pytest-cache-files-', dir='.') as new:\n"
        "    p = pathlib.Path(new)\n"
        "    (p / 'README.md').write_text('# pytest cache directory #\\n')\n"
        "    (p / '.gitignore').write_text('# Created by pytest automatically.\\n*\\n')\n"
        "    (p / 'CACHEDIR.TAG').write_text('Signature: 8a477f597d28d172789f06886806bc55\\n')\n"
        "    p.rename('.pytest_cache')\n"
        "    p.mkdir()\n"
        "for name in ('nodeids', 'lastfailed', 'stepwise'):\n"
        "    f = pathlib.Path('.pytest_cache/v/cache') / name\n"
        "    f.parent.mkdir(parents=True, exist_ok=True)\n"
        "    f.write_text('[]')\"";
    run_command(make_cache);
    ASSERT_TRUE(fs::exists(repo_.dir() / ".pytest_cache/v/cache/nodeids"));
    ASSERT_EQ(repo_.git("status --porcelain --untracked-files=all").find("pytest"), std::string::npos) << "git ignores it";
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-tests.txt"));
    EXPECT_EQ(rows("SELECT file_path FROM change_event WHERE file_path <> 'after-tests.txt'"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrune::e2e::hook_road
