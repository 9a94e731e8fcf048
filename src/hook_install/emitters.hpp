// Turning a project's hook definitions into one agent's hook configuration text. An emitter takes
// the file's current text, drops the entries it wrote before (and only those: its own tag), appends
// one tagged entry (`"_kestrune": true`) per active hook whose event the agent knows, and returns
// the merged text; it never touches the disk. The developer's entries and the agent integration's
// recorder, reader and gate groups stay, and so does an event array the developer left empty. A
// strict JSON file comes back in the plain pretty form (two-space indent, keys in byte order, the
// file's own line ending, no final line break); one written with comments keeps them, the edit
// rendered into its text.
//
// The table of emitters is keyed by install target, one entry for each; OpenCode and GitHub Copilot
// have no hook surface and always fail with their fixed texts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "db/queries/hooks.hpp"
#include "hook_install/install_target.hpp"

namespace kestrune::hook_install {

struct EmitContext {
    std::string project_id;
    std::filesystem::path root;
};

struct EmitOutput {
    std::filesystem::path path;  // the root joined with the file's relative path
    std::string merged;          // empty: the file is to be deleted
    bool best_effort = false;
    FileFormat format = FileFormat::Json;
};

struct EmitFailure {
    enum class Kind : std::uint8_t {
        ParseExisting,  // the current file cannot be read as the agent's format: the user must fix it
        Unsupported,    // the agent takes no user hooks: the caller asked for something there is not
        Other,
    };
    Kind kind = Kind::Other;
    std::string text;
};

using EmitResult = std::expected<EmitOutput, EmitFailure>;

EmitResult emit_user_hooks(InstallTarget target, const std::vector<db::queries::Hook>& hooks,
                           const std::string& existing, const EmitContext& context);

// Whether the target's file text holds what an emitter wrote: an entry tagged `"_kestrune": true`
// in an event array (JSON), the "# kestrune:start" fence (Codex) or the governance block (AGENTS.md).
bool holds_emitted_entries(InstallTarget target, const std::string& text);

EmitResult emit_claude_hooks(const std::vector<db::queries::Hook>& hooks, const std::string& existing,
                             const EmitContext& context);
EmitResult emit_cursor_hooks(const std::vector<db::queries::Hook>& hooks, const std::string& existing,
                             const EmitContext& context);
// Antigravity gets no hook commands: Kestrune's governance block in AGENTS.md while a hook is active.
EmitResult emit_antigravity_hooks(const std::vector<db::queries::Hook>& hooks, const std::string& existing,
                                  const EmitContext& context);
EmitResult emit_gemini_hooks(const std::vector<db::queries::Hook>& hooks, const std::string& existing,
                             const EmitContext& context);

}  // namespace kestrune::hook_install
