// The words of a shell command line, as kestrune_check_constraint compares them with the items a
// decision forbids: runs of characters between blanks and the shell's operators (; | & ( ) < > `
// $), quotes dropped, ASCII letters lower-cased. An item hits a command when its words appear in
// the command's words one after another ("git push --force" hits "git push --force origin main"
// but not "git push --force-with-lease"); an item with no words hits nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::mcp_server {

std::vector<std::string> command_words(std::string_view text);

bool words_hit(const std::vector<std::string>& command, const std::vector<std::string>& item);

}  // namespace kestrune::mcp_server
