#include "integrations/half_blocks.hpp"

#include <string>
#include <string_view>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/managed_blocks.hpp"
#include "integrations/text_lines.hpp"
#include "util/text.hpp"

namespace kestrune::integrations {

namespace fs = std::filesystem;

namespace {

// Whether every start line of a kind of block has its end line, in order: a start while one is
// open, or an end without one, is half a block. A block that `runs_to_the_end` needs no end line:
// one left open takes the rest of the file (the program's own rules file).
enum class Unended : bool { Half, RunsToTheEnd };
bool blocks_whole(const std::vector<std::string_view>& lines, bool (*is_start)(std::string_view), std::string_view end,
                  Unended unended) {
    bool open = false;
    for (std::string_view line : lines) {
        const std::string_view trimmed = util::text::trim_ascii(line);
        if (is_start(trimmed)) {
            if (open) return false;
            open = true;
        } else if (trimmed == end) {
            if (!open) return false;
            open = false;
        }
    }
    return !open || unended == Unended::RunsToTheEnd;
}

bool is_block_start(std::string_view line) { return line == kMdBlockStart; }
bool is_managed_start(std::string_view line) { return line.starts_with(kMdManagedStart); }

}  // namespace

std::optional<IntegrationError> half_block_refusal(const fs::path& root, const std::vector<fs::path>& files,
                                                   AgentKind agent) {
    for (const fs::path& path : files) {
        if (path.extension() != ".md") continue;
        auto text = read_file_inside_root(root, path);
        if (!text || !*text) continue;
        const std::vector<std::string_view> lines = split_lines(**text);
        if (blocks_whole(lines, is_block_start, kMdBlockEnd, Unended::Half) &&
            blocks_whole(lines, is_managed_start, kMdManagedEnd, Unended::RunsToTheEnd)) {
            continue;
        }
        return new_agent_issue(path.lexically_relative(root).generic_string(), agent_display_name(agent),
                               "holds Kestrune's text with its start or end line taken out, so Kestrune cannot tell "
                               "where its text ends and yours begins",
                               "Put the missing line back around Kestrune's text, or take Kestrune's text and its "
                               "remaining line out by hand");
    }
    return std::nullopt;
}

}  // namespace kestrune::integrations
