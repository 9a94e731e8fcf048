#include "integrations/recorder/md_block.hpp"

#include "util/text.hpp"

namespace kestrune::integrations::recorder {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view line_ending_of(std::string_view text) {
    const std::size_t lf = text.find('\n');
    if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') return "\r\n";
    return "\n";
}

}  // namespace

std::vector<MdBlockRange> find_md_blocks(std::string_view text, std::size_t from) {
    std::vector<MdBlockRange> ranges;
    std::optional<std::size_t> pending;
    std::size_t at = from;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        const std::string_view line = util::text::trim_ascii(text.substr(at, next - at));
        if (line == kMdBlockStart) {
            pending = at;
        } else if (line == kMdBlockEnd && pending) {
            ranges.push_back({*pending, next});
            pending.reset();
        }
        at = next;
    }
    return ranges;
}

std::string cut_ranges(std::string_view text, std::size_t from, const std::vector<MdBlockRange>& ranges) {
    std::string out;
    std::size_t at = from;
    for (const MdBlockRange& range : ranges) {
        out.append(text.substr(at, range.begin - at));
        at = range.end;
    }
    out.append(text.substr(at));
    return out;
}

std::string splice_md_block(std::string_view text, std::string_view body) {
    std::string out;
    if (text.starts_with(kBom)) {
        out = kBom;
        text.remove_prefix(kBom.size());
    }
    const std::string_view eol = line_ending_of(text);
    std::string block(kMdBlockStart);
    block.append(eol).append(body).append(eol).append(kMdBlockEnd);

    const std::vector<MdBlockRange> blocks = find_md_blocks(text, 0);
    if (!blocks.empty()) {
        const MdBlockRange& first = blocks.front();
        const std::string_view first_text = text.substr(first.begin, first.end - first.begin);
        std::string_view own_break;
        if (first_text.ends_with("\r\n")) {
            own_break = "\r\n";
        } else if (first_text.ends_with('\n')) {
            own_break = "\n";
        }
        out.append(text.substr(0, first.begin)).append(block).append(own_break);
        out += cut_ranges(text, first.end, {blocks.begin() + 1, blocks.end()});
        return out;
    }
    if (text.empty()) {
        out.append(block).append(eol);
    } else if (text.ends_with('\n')) {
        out.append(text).append(eol).append(block).append(eol);
    } else {
        out.append(text).append(eol).append(eol).append(block);
    }
    return out;
}

IntegrationResult<std::optional<std::string>> read_text_in_root(const std::filesystem::path& root,
                                                                const std::filesystem::path& path) {
    auto text = read_file_inside_root(root, path);
    if (!text) return std::unexpected(IntegrationError::Io{path, agent_file_error_to_io(text.error())});
    return std::move(*text);
}

}  // namespace kestrune::integrations::recorder
