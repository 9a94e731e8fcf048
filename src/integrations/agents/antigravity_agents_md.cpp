/*
 * Rebuilds the whole `AGENTS.md` text in two passes: `strip_block` drops any managed block line by
 * line, then the caller trims the rest and appends a fresh block when a hook is active. Nothing is
 * read or written here, and a marker problem comes back as an error before any text is produced.
 */
#include "integrations/agents/antigravity_agents_md.hpp"

#include <fmt/format.h>

#include "integrations/managed_blocks.hpp"
#include "util/text.hpp"

namespace kestrune::integrations::agents {
namespace {

constexpr std::string_view kBlock =
    "<!-- kestrune:start -->\n"
    "## Kestrune Project Governance\n"
    "\n"
    "For every task in this project:\n"
    "\n"
    "1. Call `kestrune_declare_intent` (via the Kestrune MCP) with the user's prompt.\n"
    "2. Open the nodes you need with `kestrune_get_node`; walk related specs with `kestrune_spec_neighbors` and code "
    "with `kestrune_topology_query` until you have no unresolved pointers.\n"
    "3. Only then produce code or take actions.\n"
    "<!-- kestrune:end -->\n";

AppError refusal(std::string_view what, std::string_view marker) {
    return AppError::conflict(fmt::format("Antigravity AGENTS.md has {} '{}' {}; refusing to strip \u2014 fix the file manually", what,
                       marker, what.starts_with("nested") ? "fences" : "fence"));
}

// The text without Kestrune's old block, each kept line ended by a line feed.
Result<std::string> strip_block(std::string_view text) {
    std::string kept;
    bool inside = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view fence = util::text::trim_unicode(line);
        // Markers are compared after trimming, so an indented fence still counts. Fence lines and
        // the lines between them are dropped.
        if (fence == kMdBlockEnd) {
            if (!inside) return fail(refusal("unmatched", kMdBlockEnd));
            inside = false;
        } else if (fence == kMdBlockStart) {
            if (inside) return fail(refusal("nested or unterminated", kMdBlockStart));
            inside = true;
        } else if (!inside) {
            kept.append(line).push_back('\n');
        }
    }
    // Without this check a missing end marker would silently drop all the developer's text after
    // the start marker.
    if (inside) return fail(refusal("unterminated", kMdBlockStart));
    return kept;
}

}  // namespace

Result<std::string> antigravity_agents_md_text(bool any_active, std::string_view existing) {
    auto kept = strip_block(existing);
    if (!kept) return fail(std::move(kept.error()));
    const std::string_view body = util::text::trim_unicode(*kept);
    // Cuts trailing whitespace only; leading whitespace stays. For "a\n\n" the body is "a" at
    // offset 0, so the size becomes 1.
    kept->resize(body.empty() ? 0 : static_cast<std::size_t>(body.data() - kept->data()) + body.size());
    // With "a" kept, the result is "a", one blank line and the block. Running it again strips back
    // to "a" and gives the same text.
    if (any_active) return kept->empty() ? std::string(kBlock) : *kept + "\n\n" + std::string(kBlock);
    return kept->empty() ? std::string() : *kept + "\n";
}

}  // namespace kestrune::integrations::agents
