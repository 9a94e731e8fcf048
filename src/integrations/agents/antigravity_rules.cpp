#include "integrations/agents/antigravity_rules.hpp"

#include <system_error>

#include <fmt/format.h>

#include "integrations/recorder/envelopes.hpp"
#include "integrations/recorder/md_block.hpp"
#include "util/text.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view without_mark(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    return text;
}

std::string_view trim_end(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    return line;
}

// A line of a front matter other than its fences: blank, a comment, a list item or `key: value`.
bool is_front_matter_line(std::string_view line) {
    const std::string_view trimmed = util::text::trim_unicode(line);
    if (trimmed.empty() || trimmed.starts_with('#') || trimmed.starts_with("- ") || trimmed == "-") return true;
    const std::size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view key = trimmed.substr(0, colon);
    for (std::size_t at = 0; at < key.size();) {
        const util::text::Decoded decoded = util::text::decode_at(key, at);
        if (decoded.valid && util::text::is_unicode_space(decoded.value)) return false;
        at += decoded.length;
    }
    return colon + 1 == trimmed.size() || trimmed[colon + 1] == ' ';
}

// The offset just past another front matter's closing fence; none when the text has none.
std::optional<std::size_t> foreign_front_matter_end(std::string_view text) {
    std::size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos || trim_end(text.substr(0, line_end)) != "---") return std::nullopt;
    std::size_t start = line_end + 1;
    while (start < text.size()) {
        line_end = text.find('\n', start);
        const std::size_t end = line_end == std::string_view::npos ? text.size() : line_end + 1;
        const std::string_view line = text.substr(start, end - start);
        if (trim_end(line) == "---") return end;
        if (!is_front_matter_line(line)) return std::nullopt;
        start = end;
    }
    return std::nullopt;
}

std::string governance_block(std::string_view nl) {
    return fmt::format("{}{}{}{}{}{}", kMdBlockStart, nl, recorder::governance_text(), nl, kMdBlockEnd, nl);
}

}  // namespace

fs::path rules_file_path(const fs::path& root) { return root / ".agents" / "rules" / "kestrune.md"; }

std::string rules_front_matter(std::string_view nl) {
    return fmt::format("---{0}trigger: always_on{0}description: Kestrune project governance reminder{0}---{0}", nl);
}

RulesFileLayout parse_rules_file(std::string_view text) {
    RulesFileLayout layout;
    layout.byte_order_mark = text.starts_with(kByteOrderMark);
    const std::string_view rest = without_mark(text);
    const std::size_t first_feed = rest.find('\n');
    if (first_feed != std::string_view::npos && first_feed > 0 && rest[first_feed - 1] == '\r') layout.line_ending = "\r\n";
    const std::string ours = rules_front_matter(layout.line_ending);
    if (rest.starts_with(ours)) {
        layout.front_matter = FrontMatter::Ours;
        layout.body_start = ours.size();
    } else if (auto end = foreign_front_matter_end(rest)) {
        layout.front_matter = FrontMatter::Foreign;
        layout.body_start = *end;
    }
    layout.blocks = find_md_blocks(rest, layout.body_start);
    return layout;
}

std::string rules_file_text(std::optional<std::string_view> current) {
    const std::string_view text = current.value_or(std::string_view());
    const RulesFileLayout layout = parse_rules_file(text);
    const std::string_view rest = without_mark(text);
    std::string out = layout.byte_order_mark ? std::string(kByteOrderMark) : std::string();
    out += rules_front_matter(layout.line_ending);
    if (layout.blocks.empty()) {
        out += governance_block(layout.line_ending);
        out += rest.substr(layout.body_start);
        return out;
    }
    const BlockRange& first = layout.blocks.front();
    out += rest.substr(layout.body_start, first.begin - layout.body_start);
    out += governance_block(layout.line_ending);
    const std::vector<BlockRange> later(layout.blocks.begin() + 1, layout.blocks.end());
    out += cut_ranges(rest, first.end, later);
    return out;
}

IntegrationResult<std::optional<fs::path>> write_rules_file(const fs::path& root) {
    const fs::path path = rules_file_path(root);
    if (auto inside = ensure_inside_root(root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{std::move(inside.error())});
    }
    auto current = recorder::read_text_in_root(root, path);
    if (!current) return std::unexpected(std::move(current.error()));
    const std::string text = rules_file_text(*current ? std::optional<std::string_view>(**current) : std::nullopt);
    if (*current && **current == text) return std::optional<fs::path>();
    auto written = write_file_atomic(root, path, text);
    if (!written) return std::unexpected(std::move(written.error()));
    return std::optional<fs::path>(path);
}

IntegrationResult<bool> remove_rules_file_block(const fs::path& root) {
    const fs::path path = rules_file_path(root);
    if (auto inside = ensure_inside_root(root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{std::move(inside.error())});
    }
    auto current = recorder::read_text_in_root(root, path);
    if (!current) return std::unexpected(std::move(current.error()));
    if (!*current) return false;
    const RulesFileLayout layout = parse_rules_file(**current);
    const std::string_view rest = without_mark(**current);
    std::string remaining;
    if (layout.front_matter == FrontMatter::Ours) {
        remaining = cut_ranges(rest, layout.body_start, layout.blocks);
    } else if (layout.blocks.empty()) {
        return false;
    } else {
        remaining = cut_ranges(rest, 0, layout.blocks);
    }
    if (!util::text::trim_unicode(remaining).empty()) {
        if (layout.byte_order_mark) remaining.insert(0, kByteOrderMark);
        auto written = write_file_atomic(root, path, remaining);
        if (!written) return std::unexpected(std::move(written.error()));
        return true;
    }
    auto removed = remove_file_inside_root(root, path);
    if (!removed) return std::unexpected(std::move(removed.error()));
    remove_empty_parent_inside_root(root, path);
    return true;
}

}  // namespace kestrune::integrations::agents
