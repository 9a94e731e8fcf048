// The command authority: which of the window shell's plugin commands the program's pages may call.
//
// Only names beginning "plugin:" are judged; every other name is a desktop command of the program
// and goes to its own dispatch unjudged. The grant is resolved from the one capability
// "main-window" when the context is built and never changes, so any thread may judge without
// locking. A call is allowed when an entry granted for its exact name (byte for byte) matches the
// calling window or webview by label and the call comes from the program's own pages; otherwise
// it is refused with "Command <name> not allowed by ACL" and nothing runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::app {

inline constexpr std::string_view kPluginCommandPrefix = "plugin:";
// The shell's own fetch of a channel's queued data; never refused.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__CHANNEL__|fetch";
inline constexpr std::string_view kMainWindowCapability = "main-window";

// One capability's grant of a command. Every entry of this program belongs to the program's own
// (local) pages; patterns are globs where "*" stands for any run of characters.
struct ResolvedEntry {
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
};

struct PluginCall {
    std::string_view command;  // as sent
    std::string_view window;   // label of the calling window
    std::string_view webview;  // label of the calling webview
    bool from_own_page = true; // false for a page of any other origin
};

// "Command {} not allowed by ACL", the command as sent.
std::string command_not_allowed_text(std::string_view command);
// True for the names the authority judges.
bool is_plugin_command(std::string_view command);

class CommandAuthority {
public:
    using EntryMap = std::map<std::string, std::vector<ResolvedEntry>, std::less<>>;

    // The grant of the capability "main-window".
    static CommandAuthority main_window_grant();

    // The entries that let the call run (empty for a name that is not judged, and for the channel
    // fetch), or the refusal (`forbidden`, with `command_not_allowed_text`).
    Result<std::vector<const ResolvedEntry*>> judge(const PluginCall& call) const;

    const EntryMap& allowed() const { return allowed_; }
    const EntryMap& denied() const { return denied_; }

private:
    EntryMap allowed_;
    EntryMap denied_;
};

}  // namespace kestrune::app
