// A shell command as git runs it: each git unit whose subcommand is an alias of the repository's
// or the user's config (`alias.rv = revert`, `alias.wipe = reset -q --hard`) with the alias
// expanded as git expands it, a `!` alias as the shell line it runs, from the work tree's top
// (`alias.drop = !git checkout --`: `cd sub && git drop f` runs `git checkout -- f` there). Git's own commands are never an alias to it. Every
// rule that reads which git commands an agent ran reads this form, so that an alias hides no
// command from them; the activity view keeps what the agent typed.
//
// Read as git reads it: a `-c alias.<name>=…` or `--config-env=alias.<name>=<variable>` before the
// subcommand first, then the config of the work tree holding the call's folder (`work_tree` finds
// it), or of the one a `-C` folder names (from `start_folder`, the call's folder). The line's words
// are the shell's (`-C "my dir"`, `-C my\ dir`). A variable is what the line sets for git (`X=…
// git`, `env X=… git`, an earlier `export X=…`); one the line does not show may be in the agent's
// environment, so such an alias is left as written rather than read from a config file git passes
// over. A command with no alias in it is returned as it is, and `work_tree` is not called for it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::services::hooks {

// Git's built-in commands (`git --list-cmds=builtins`, git 2.39, and those newer gits add): an
// alias of one of these names is never used.
std::span<const std::string_view> git_builtin_commands();

std::string with_git_aliases(std::string_view command, std::string_view start_folder,
                             const std::function<std::string()>& work_tree);

}  // namespace kestrune::services::hooks
