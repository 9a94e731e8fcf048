/*
 * Compares the commands in agents' hook files with what Kestrune installs and with what is on
 * disk. The collision search works on text its caller passes in and looks at untagged entries; the
 * stale search reads the files under a project root itself and looks at tagged ones, so
 * `has_kestrune_tag` decides which search an entry belongs to. Both go through `parse_json` and
 * `command_of`, pass over shapes they do not expect, and keep no state between calls.
 */
#include "hook_install/conflicts.hpp"

#include <array>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "hook_install/user_entry_filters.hpp"
#include "integrations/agent_json_file.hpp"
#include "util/text.hpp"

namespace kestrune::hook_install {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Developers may keep comments in these files; they read as JSON all the same.
std::optional<json> parse_json(const std::string& text) {
    auto value = integrations::parse_agent_json(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// Returns a pointer into `value`, good only while that JSON document lives unchanged. Null covers
// a value that is no object, a missing command and one that is not a string.
const std::string* command_of(const json& value) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find("command");
    return found != value.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// `commands` must be normalized already, since only the file's side is normalized here. The report
// keeps the written form: `"C:\a.exe" -x` under `Stop` matches `C:\a.exe -x` and is reported as
// `Stop: "C:\a.exe" -x`.
void check_event_array(const std::string& event, const json& entries, const std::vector<std::string>& commands,
                       std::vector<std::string>& found) {
    const auto check = [&](const json& candidate) {
        const std::string* command = command_of(candidate);
        if (!command) return;
        const std::string normalized = normalize_hook_command(*command);
        for (const auto& ours : commands) {
            if (ours == normalized) {
                found.push_back(event + ": " + *command);
                // One report per candidate, even when `commands` holds the same command twice.
                return;
            }
        }
    };
    for (const auto& entry : entries) {
        if (!entry.is_object() || has_kestrune_tag(entry)) continue;
        const auto inner = entry.find("hooks");
        // A group with a `hooks` array is judged by the commands inside it; a flat entry carries
        // its command itself.
        if (inner != entry.end() && inner->is_array()) {
            for (const auto& candidate : *inner) check(candidate);
        } else {
            check(entry);
        }
    }
}

// The program a command runs: the quoted leading path, else the text up to the first space.
std::string program_token(std::string_view trimmed) {
    // A quote that is never closed falls through to the split at white space. The token then keeps
    // its quote, so `names_a_local_absolute_path` refuses it and nothing is reported.
    if (trimmed.starts_with('"')) {
        const auto close = trimmed.find('"', 1);
        if (close != std::string_view::npos) return std::string(trimmed.substr(1, close - 1));
    }
    const auto space = trimmed.find_first_of(" \t\r\n\f\v");
    return std::string(trimmed.substr(0, space));
}

// Decides whether a missing file proves a command stale. `C:\tools\a.exe` and `/usr/bin/node`
// qualify; a bare `node`, which is looked up through the search path, and anything with a URL
// scheme do not.
bool names_a_local_absolute_path(const std::string& token) {
    if (token.find("://") != std::string::npos) return false;
    std::string backslashed = token;
    for (char& c : backslashed) {
        if (c == '/') c = '\\';
    }
    // Network shares and device paths are not ours to judge.
    if (backslashed.starts_with("\\\\")) return false;
    if (backslashed.size() > 3 && backslashed.starts_with("\\??\\")) return false;
    std::string_view rest = backslashed;
    // The drive goes first, then a root must follow: `C:/x` leaves `\x` and counts, while `C:x`
    // leaves `x` and does not, as it depends on the drive's current directory.
    if (rest.size() >= 2 && rest[1] == ':' && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        rest.remove_prefix(2);
    }
    return rest.starts_with('\\');
}

void tagged_commands(const json& entry, std::vector<std::string>& out) {
    if (const std::string* own = command_of(entry)) out.push_back(*own);
    const auto inner = entry.find("hooks");
    if (inner == entry.end() || !inner->is_array()) return;
    for (const auto& hook : *inner) {
        if (const std::string* command = command_of(hook)) out.push_back(*command);
    }
}

struct ScannedFile {
    std::string_view agent_id;
    std::string_view relative;
    bool events_under_hooks;
};

// `events_under_hooks` tells where the event arrays stand: inside the root's `hooks` object, or
// directly in the root.
constexpr std::array kScanned = {
    ScannedFile{"claude-code", ".claude/settings.json", true},
    ScannedFile{"cursor", ".cursor/hooks.json", false},
    ScannedFile{"gemini", ".gemini/settings.json", true},
};

std::optional<std::string> read_text(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets the fail bit of `text`, not the bad bit of `in`, so it comes back as an
    // empty string; only a real read error gives nothing.
    if (in.bad()) return std::nullopt;
    return text.str();
}

}  // namespace

std::string normalize_hook_command(std::string_view command) {
    const std::string_view rest = util::text::trim_unicode_start(command);
    if (rest.starts_with('"')) {
        const auto close = rest.find('"', 1);
        if (close != std::string_view::npos) {
            // Only the first pair of quotes goes. Quoted arguments stay as written: `"a.exe" "b
            // c"` becomes `a.exe "b c"`.
            return std::string(rest.substr(1, close - 1)) + std::string(rest.substr(close + 1));
        }
    }
    return std::string(command);
}

std::vector<std::string> find_user_hook_collisions(const std::string& existing, const std::vector<std::string>& commands) {
    std::vector<std::string> found;
    const auto document = parse_json(existing);
    if (!document || !document->is_object()) return found;
    std::vector<std::string> normalized;
    normalized.reserve(commands.size());
    for (const auto& command : commands) normalized.push_back(normalize_hook_command(command));

    // nlohmann's objects iterate in byte order of their keys.
    const auto hooks = document->find("hooks");
    if (hooks != document->end() && hooks->is_object()) {
        for (const auto& [event, entries] : hooks->items()) {
            if (entries.is_array()) check_event_array(event, entries, normalized, found);
        }
    }
    for (const auto& [name, entries] : document->items()) {
        // `hooks` is left out by name, so an array under that key is not mistaken for an event
        // called "hooks".
        if (name != "hooks" && entries.is_array()) check_event_array(name, entries, normalized, found);
    }
    return found;
}

std::vector<HookConflict> find_stale_hook_commands(const fs::path& root) {
    std::vector<HookConflict> found;
    for (const auto& file : kScanned) {
        const fs::path path = root / fs::path(std::string(file.relative));
        const auto text = read_text(path);
        if (!text) continue;
        const auto document = parse_json(*text);
        // A file that cannot be used is passed over by itself; the other agents' files are still
        // scanned.
        if (!document || !document->is_object()) continue;
        const json* container = &*document;
        if (file.events_under_hooks) {
            const auto hooks = document->find("hooks");
            if (hooks == document->end() || !hooks->is_object()) continue;
            container = &*hooks;
        }
        for (const auto& [event, entries] : container->items()) {
            if (!entries.is_array()) continue;
            for (const auto& entry : entries) {
                // A developer's own entry is not reported, even if its program is gone.
                if (!has_kestrune_tag(entry)) continue;
                std::vector<std::string> commands;
                tagged_commands(entry, commands);
                for (const auto& command : commands) {
                    const std::string_view trimmed = util::text::trim_unicode(command);
                    if (trimmed.empty()) continue;
                    const std::string token = program_token(trimmed);
                    if (!names_a_local_absolute_path(token)) continue;
                    std::error_code error;
                    const auto status = fs::status(token, error);
                    // `fs::status` follows links, so a link whose target is gone counts as not
                    // found. A lookup that fails for another reason is reported too.
                    if (error || status.type() == fs::file_type::not_found) found.push_back({std::string(file.agent_id), path.string(), command});
                }
            }
        }
    }
    return found;
}

}  // namespace kestrune::hook_install
