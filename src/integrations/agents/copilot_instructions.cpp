#include "integrations/agents/copilot_instructions.hpp"

#include "integrations/managed_blocks.hpp"
#include "integrations/recorder/envelopes.hpp"
#include "integrations/recorder/md_block.hpp"
#include "util/text.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

fs::path instructions_path(const fs::path& root) { return root / ".github" / "copilot-instructions.md"; }

// The length of the line break that ends `text` (CRLF or LF), 0 for none.
std::size_t final_break(std::string_view text) {
    if (text.ends_with("\r\n")) return 2;
    return text.ends_with('\n') ? 1 : 0;
}

}  // namespace

std::string copilot_instructions_text(std::optional<std::string_view> current) {
    return splice_md_block(current.value_or(std::string_view()), recorder::governance_text());
}

std::optional<std::string> copilot_instructions_without_block(std::string_view text) {
    std::string out;
    if (text.starts_with(kByteOrderMark)) {
        out += kByteOrderMark;
        text.remove_prefix(kByteOrderMark.size());
    }
    std::vector<BlockRange> blocks = find_md_blocks(text);
    if (blocks.empty()) return std::nullopt;
    BlockRange& last = blocks.back();
    if (last.end != text.size()) {
        // The developer wrote on after the block: the blank line the block was put after goes
        // with it, so that their text after it joins what stood before.
        const std::size_t before = blocks.size() > 1 ? blocks[blocks.size() - 2].end : 0;
        const std::string_view gap = text.substr(before, last.begin - before);
        const std::size_t first = final_break(gap);
        if (first > 0 && gap.size() > first && gap[gap.size() - first - 1] == '\n') last.begin -= first;
    } else {
        const std::size_t before = blocks.size() > 1 ? blocks[blocks.size() - 2].end : 0;
        const std::string_view gap = text.substr(before, last.begin - before);
        const std::size_t first = final_break(gap);
        if (text.ends_with('\n')) {
            if (first > 0 && (gap.size() == first || gap[gap.size() - first - 1] == '\n')) last.begin -= first;
        } else if (first > 0) {
            const std::size_t second = final_break(gap.substr(0, gap.size() - first));
            if (second > 0) last.begin -= first + second;
        }
    }
    out += cut_ranges(text, 0, blocks);
    return out;
}

IntegrationResult<std::optional<fs::path>> write_copilot_instructions(const fs::path& root) {
    const fs::path path = instructions_path(root);
    if (auto inside = ensure_inside_root(root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{std::move(inside.error())});
    }
    auto current = recorder::read_text_in_root(root, path);
    if (!current) return std::unexpected(std::move(current.error()));
    const std::string text = copilot_instructions_text(*current ? std::optional<std::string_view>(**current) : std::nullopt);
    if (*current && **current == text) return std::optional<fs::path>();
    auto written = write_file_atomic(root, path, text);
    if (!written) return std::unexpected(std::move(written.error()));
    return std::optional<fs::path>(path);
}

IntegrationResult<bool> remove_copilot_instructions(const fs::path& root) {
    const fs::path path = instructions_path(root);
    if (auto inside = ensure_inside_root(root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{std::move(inside.error())});
    }
    auto current = recorder::read_text_in_root(root, path);
    if (!current) return std::unexpected(std::move(current.error()));
    if (!*current) return false;
    auto remaining = copilot_instructions_without_block(**current);
    if (!remaining) return false;
    std::string_view body = *remaining;
    if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
    if (!util::text::trim_unicode(body).empty()) {
        auto written = write_file_atomic(root, path, *remaining);
        if (!written) return std::unexpected(std::move(written.error()));
        return true;
    }
    auto removed = remove_file_inside_root(root, path);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return true;
}

}  // namespace kestrune::integrations::agents
