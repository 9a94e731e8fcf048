#include "integrations/adapter_hint.hpp"

#include <array>
#include <cstddef>

namespace kestrune::integrations {

namespace {

// Indexed by AdapterHint.
constexpr std::array<std::string_view, 8> kAdapterHintNames = {
    "claude-code", "cursor", "codex", "opencode", "antigravity", "copilot", "gemini", "generic-mcp",
};

}  // namespace

std::string_view adapter_hint_name(AdapterHint hint) { return kAdapterHintNames[static_cast<std::size_t>(hint)]; }

std::optional<AdapterHint> adapter_hint_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kAdapterHintNames.size(); ++i) {
        if (kAdapterHintNames[i] == name) return static_cast<AdapterHint>(i);
    }
    return std::nullopt;
}

}  // namespace kestrune::integrations
