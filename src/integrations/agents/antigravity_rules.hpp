// Antigravity's always-on rules file `.agents/rules/kestrune.md`: Kestrune's front matter
// (`trigger: always_on`) and its governance block, put in front of the developer's text, which
// keeps its bytes and line endings through a write and a later removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_file_writer.hpp"
#include "integrations/managed_blocks.hpp"

namespace kestrune::integrations::agents {

inline constexpr std::string_view kAntigravityRulesFile = ".agents/rules/kestrune.md";

std::filesystem::path rules_file_path(const std::filesystem::path& root);

// The four front-matter lines, each ended by `line_ending`.
std::string rules_front_matter(std::string_view line_ending);

enum class FrontMatter : std::uint8_t { Ours, Foreign, None };

// An existing text read apart; offsets count in the text after the byte order mark.
struct RulesFileLayout {
    bool byte_order_mark = false;
    std::string line_ending = "\n";
    FrontMatter front_matter = FrontMatter::None;
    std::size_t body_start = 0;
    std::vector<BlockRange> blocks;
};

RulesFileLayout parse_rules_file(std::string_view text);

// The new text for the current one (none: no file yet).
std::string rules_file_text(std::optional<std::string_view> current);

// The path when written; none when the file already held the new text.
IntegrationResult<std::optional<std::filesystem::path>> write_rules_file(const std::filesystem::path& root);

// Whether the file was changed or deleted (with `.agents/rules` when left empty).
IntegrationResult<bool> remove_rules_file_block(const std::filesystem::path& root);

}  // namespace kestrune::integrations::agents
