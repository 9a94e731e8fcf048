// How kestrune_check_constraint tells that a command line runs what a decision forbids. Both are
// read as the risk scanner reads a command: split into units at the shell's operators, each unit's
// command found behind assignments and wrappers (sudo, env, …), with git's sub-command. An item
// ("git push --force") hits a unit that runs the same program and sub-command, has each of the
// item's flags in any order and position (a short form "-f" for "--force", "-rf" for "-r -f", and a
// longer spelling of it such as "--force-with-lease") and the item's other words in their order.
// Words inside quotes are an argument, never a command: `echo "git push --force"` runs echo.
// Letters compare without case. An item that reads as no command hits nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::mcp_server {

// The unit of the command an item hit, and the unit's words that matched it.
struct ItemHit {
    std::string unit;
    std::vector<std::string> words;
};

// The first unit of `command` that `item` hits; none when no unit does.
std::optional<ItemHit> forbidden_item_hit(std::string_view command, std::string_view item);

}  // namespace kestrune::mcp_server
