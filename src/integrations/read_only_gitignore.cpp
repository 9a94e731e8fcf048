#include "integrations/read_only_gitignore.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>
#include <sys/stat.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/text_lines.hpp"
#include "platform/fs.hpp"
#include "util/text.hpp"

namespace kestrune::integrations {

namespace {

// As the line editors read it: a marker line, trimmed.
bool holds_programs_lines(std::string_view text) {
    const auto lines = split_lines(text);
    return std::any_of(lines.begin(), lines.end(),
                       [](std::string_view line) { return util::text::trim_ascii(line) == kGitignoreMarker; });
}

}  // namespace

std::optional<IntegrationError> read_only_gitignore_refusal(const std::filesystem::path& root, AgentKind agent) {
    const std::filesystem::path path = root / kGitignore;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const bool no_write_bit = (st.st_mode & kAnyWriteBits) == 0;
    if (!no_write_bit && !platform::is_immutable_file(path)) return std::nullopt;
    auto text = read_file_inside_root(root, path);
    if (!text || !*text || !holds_programs_lines(**text)) return std::nullopt;
    return new_agent_issue(
        kGitignore, agent_display_name(agent),
        fmt::format("is {} and Kestrune's own lines (below \"{}\") cannot be taken out of it",
                    no_write_bit ? "read-only" : "marked immutable or append-only", kGitignoreMarker),
        no_write_bit ? "Make .gitignore writable again (chmod u+w .gitignore)"
                     : "Make .gitignore writable again (chattr -i -a .gitignore)");
}

}  // namespace kestrune::integrations
