// Whether a shell command may run git, named or not: the commands that can change the work tree
// behind the record's back without naming a path. Git itself (any of its commands but the views
// that only read), a file run as a program (`./reset.sh`, `sh scripts/wipe.sh`, `source env.sh`),
// a make target, a package script run by name (`npm run reset`, `npx`, `yarn run`, `pnpm exec`), an
// interpreter given a file or code (`python3 tool.py`, `node -e …`), and whatever the reading cannot
// follow (a substitution, `eval`, `xargs`, a unit it gives up on) may; a command of readers, waits
// and test runners (`sleep 30`, `ls`, `npm test`, `pytest`) plainly does not.
//
// Read through the same walk as every git rule (`for_each_walked_command`). Pure; safe on any
// thread.
#pragma once

#include <string_view>

namespace kestrune::services::risk {

bool may_run_git(std::string_view command);

}  // namespace kestrune::services::risk
