#include "integrations/read_only_gitignore.hpp"

#include <string>

#include <fmt/format.h>
#include <sys/stat.h>

#include "integrations/agent_file_issues.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/gitignore_entries.hpp"
#include "platform/fs.hpp"

namespace kestrune::integrations {

namespace {

constexpr mode_t kAnyWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

bool holds_programs_lines(const std::string& text) {
    const std::string marker(kGitignoreMarker);
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const bool line_start = at == 0 || text[at - 1] == '\n';
        const std::size_t end = at + marker.size();
        const bool line_end = end == text.size() || text[end] == '\n' || text[end] == '\r';
        if (line_start && line_end) return true;
    }
    return false;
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
        fmt::format("is {}, so Kestrune cannot take its own lines (below \"{}\") out of it",
                    no_write_bit ? "read-only" : "marked immutable or append-only", kGitignoreMarker),
        no_write_bit ? "Make .gitignore writable again (chmod u+w .gitignore)"
                     : "Make .gitignore writable again (chattr -i -a .gitignore)");
}

}  // namespace kestrune::integrations
