#include "hook_install/install_target.hpp"

#include <array>

namespace kestrune::hook_install {

namespace {

struct TargetRow {
    InstallTarget target;
    std::string_view id;
    std::string_view file;
    FileFormat format;
};

constexpr std::array kTargets = {
    TargetRow{InstallTarget::ClaudeCode, "claude-code", ".claude/settings.json", FileFormat::Json},
    TargetRow{InstallTarget::Codex, "codex", ".codex/config.toml", FileFormat::Toml},
    TargetRow{InstallTarget::Cursor, "cursor", ".cursor/hooks.json", FileFormat::Json},
    TargetRow{InstallTarget::Gemini, "gemini", ".gemini/settings.json", FileFormat::Json},
    TargetRow{InstallTarget::Antigravity, "antigravity", "AGENTS.md", FileFormat::Markdown},
    TargetRow{InstallTarget::OpenCode, "opencode", ".opencode/plugins/kestrune.ts", FileFormat::Json},
    TargetRow{InstallTarget::Copilot, "copilot", ".github/hooks/kestrune.json", FileFormat::Json},
};

const TargetRow& row(InstallTarget target) { return kTargets[static_cast<std::size_t>(target)]; }

}  // namespace

std::optional<InstallTarget> install_target_from_str(std::string_view text) {
    for (const auto& entry : kTargets) {
        if (entry.id == text) return entry.target;
    }
    return std::nullopt;
}

std::string_view install_target_id(InstallTarget target) { return row(target).id; }

std::string_view format_name(FileFormat format) {
    switch (format) {
        case FileFormat::Json: return "json";
        case FileFormat::Toml: return "toml";
        case FileFormat::Markdown: return "markdown";
    }
    return "json";
}

std::string_view hook_config_relative(InstallTarget target) { return row(target).file; }

std::filesystem::path hook_config_path(InstallTarget target, const std::filesystem::path& root) {
    return root / std::filesystem::path(std::string(row(target).file));
}

FileFormat hook_config_format(InstallTarget target) { return row(target).format; }

}  // namespace kestrune::hook_install
