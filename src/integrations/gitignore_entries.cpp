#include "integrations/gitignore_entries.hpp"

#include <cstdint>
#include <utility>

#include "integrations/added_members.hpp"
#include "integrations/git_tracking.hpp"
#include "integrations/text_lines.hpp"
#include "util/text.hpp"

namespace kestrune::integrations {
namespace {

thread_local std::optional<std::vector<std::string>> t_failures;

void record_failure(std::string_view entry) {
    if (t_failures) t_failures->emplace_back(entry);
}

// The text; none when there is no .gitignore.
IntegrationResult<std::optional<std::string>> read_gitignore_file(const std::filesystem::path& root) {
    auto text = read_file_inside_root(root, kGitignore);
    if (!text) {
        if (text.error().kind == AgentFileError::Kind::Io) {
            return std::unexpected(IntegrationError::Io{root / kGitignore, text.error().io});
        }
        return std::unexpected(IntegrationError::UnsafePath{text.error()});
    }
    return std::move(*text);
}

IntegrationResult<std::string> read_gitignore(const std::filesystem::path& root) {
    auto text = read_gitignore_file(root);
    if (!text) return std::unexpected(std::move(text.error()));
    return text->value_or(std::string());
}

// Without the note (a `git clean -fdX` or an `rm -rf .kestrune` took it), what git holds tells the
// program's marked pairs from the team's: a .gitignore git does not track holds nothing a team
// committed, and a pair of a tracked one that its staged copy lacks came after the commit. Leaving
// either would hide the developer's files from `git status` once the program says disconnected.
// Outside a repository nothing tells a line found at the connect from one it added.
enum class LostNote : std::uint8_t { Kept, UntrackedFile, PairNotCommitted };

LostNote note_lost_for(const std::filesystem::path& root, std::string_view entry) {
    if (added_members_noted(root)) return LostNote::Kept;
    auto in_repository = is_ignored_by_git(root, kGitignore);
    if (!in_repository || !*in_repository) return LostNote::Kept;
    auto tracked = is_tracked_by_git(root, kGitignore);
    if (!tracked) return LostNote::Kept;
    if (!*tracked) return LostNote::UntrackedFile;
    for (const std::string_view ending : {std::string_view("\n"), std::string_view("\r\n")}) {
        const std::string pair = std::string(kGitignoreMarker) + std::string(ending) + std::string(entry);
        auto staged = staged_copy_holds(root, kGitignore, pair);
        if (!staged || *staged) return LostNote::Kept;
    }
    return LostNote::PairNotCommitted;
}

// Takes out each marker line left without its entry (the developer took the line below it out):
// an add always writes the two together, so a marker directly followed by another or ending the
// file marks nothing. A last line without an ending takes the line ending before it, as the add
// put it there. True when one went.
bool drop_orphan_markers(std::string& text) {
    const std::vector<LineSpan> lines = line_spans(text);
    const auto is_marker = [&](std::size_t at) {
        return util::text::trim_ascii(std::string_view(text).substr(lines[at].begin, lines[at].end - lines[at].begin)) ==
               kGitignoreMarker;
    };
    std::string kept;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!is_marker(i) || (i + 1 < lines.size() && !is_marker(i + 1))) continue;
        const bool unended = lines[i].next == lines[i].end;
        const std::size_t from = unended && i > 0 ? lines[i - 1].end : lines[i].begin;
        if (from < copied) continue;
        kept.append(text, copied, from - copied);
        copied = lines[i].next;
    }
    if (copied == 0) return false;
    kept.append(text, copied);
    text = std::move(kept);
    return true;
}

}  // namespace

IntegrationResult<GitignoreOutcome> add_gitignore_entry(const std::filesystem::path& root, std::string_view entry) {
    auto failed = [&](IntegrationError error) {
        record_failure(entry);
        return std::unexpected(std::move(error));
    };
    auto read = read_gitignore_file(root);
    if (!read) return failed(read.error());
    const bool created = !*read;
    std::string text = read->value_or(std::string());
    for (std::string_view line : split_lines(text)) {
        if (util::text::trim_ascii(line) == entry) return GitignoreOutcome::Unchanged;
    }
    // A file whose last line has no line ending keeps it so: the entry becomes that last line, and
    // its removal gives the file back byte for byte.
    const std::string_view ending = line_ending_of(text);
    const bool unended = !text.empty() && !text.ends_with('\n');
    std::string updated = std::move(text);
    if (unended) updated += ending;
    updated += kGitignoreMarker;
    updated += ending;
    updated += entry;
    if (!unended) updated += ending;
    if (auto written = write_file_atomic(root, kGitignore, updated); !written) return failed(written.error());
    // Best effort: without the note, the file Kestrune made stays behind, empty, once its entries go,
    // and the entry itself stays at the disconnect.
    if (created) (void)note_created_file(root, kGitignore);
    (void)note_added_line(root, kGitignore, entry);
    return GitignoreOutcome::Written;
}

IntegrationResult<GitignoreOutcome> remove_gitignore_entry(const std::filesystem::path& root, std::string_view entry,
                                                           GitignoreRemoval which) {
    // An entry that stood before the connect (the team's committed one) is not the connect's to take.
    const bool noted = which == GitignoreRemoval::Any || line_was_added(root, kGitignore, entry);
    const LostNote lost = noted ? LostNote::Kept : note_lost_for(root, entry);
    if (!noted && lost == LostNote::Kept) return GitignoreOutcome::Unchanged;
    auto file = read_gitignore_file(root);
    if (!file) return std::unexpected(file.error());
    if (!*file) {
        // The developer deleted the file: every line the program noted went with it, and a note of
        // them would keep the program's folder in the project for nothing.
        if (line_was_added(root, kGitignore, entry)) forget_added_members(root, kGitignore);
        return GitignoreOutcome::Unchanged;
    }
    const std::optional<std::string> text = std::move(*file);
    // The marker and entry lines go with their line endings; a pair that ends the file without one
    // takes the line ending before it, which the add put there. Every other byte stays.
    const std::vector<LineSpan> lines = line_spans(*text);
    std::string kept;
    std::size_t copied = 0;
    bool dropped = false;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto content = [&](std::size_t at) {
            return std::string_view(*text).substr(lines[at].begin, lines[at].end - lines[at].begin);
        };
        if (util::text::trim_ascii(content(i)) != kGitignoreMarker || util::text::trim_ascii(content(i + 1)) != entry) {
            continue;
        }
        const bool unended = lines[i + 1].next == lines[i + 1].end;
        const std::size_t from = unended && i > 0 ? lines[i - 1].end : lines[i].begin;
        if (from >= copied) {
            kept.append(*text, copied, from - copied);
        } else {
            kept.resize(kept.size() - (copied - from));  // the line ending a pair just before it left
        }
        copied = lines[i + 1].next;
        dropped = true;
        ++i;
    }
    kept.append(*text, copied);
    if (which == GitignoreRemoval::AddedByConnect && drop_orphan_markers(kept)) dropped = true;
    if (!dropped) return GitignoreOutcome::Unchanged;
    const bool created = lost == LostNote::UntrackedFile || added_members(root, kGitignore).created_file;
    forget_added_line(root, kGitignore, entry);
    if (kept.empty() && created) {
        auto removed = remove_file_inside_root(root, kGitignore);
        if (!removed) return std::unexpected(removed.error());
        forget_added_members(root, kGitignore);
        return GitignoreOutcome::Written;
    }
    if (auto written = write_file_atomic(root, kGitignore, kept); !written) return std::unexpected(written.error());
    // A file the program made that keeps lines of the developer's once the last of its own went is
    // theirs now: the note of it would keep the program's folder in the project for nothing.
    if (created && added_members(root, kGitignore).members.empty()) forget_added_members(root, kGitignore);
    return GitignoreOutcome::Written;
}

bool gitignore_has_managed_entry(const std::filesystem::path& root, std::string_view entry) {
    auto text = read_gitignore(root);
    if (!text) return false;
    const std::vector<std::string_view> lines = split_lines(*text);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (util::text::trim_ascii(lines[i]) == kGitignoreMarker && util::text::trim_ascii(lines[i + 1]) == entry) {
            return true;
        }
    }
    return false;
}

IntegrationResult<GitignoreOutcome> keep_program_folder_out_of_git(const std::filesystem::path& root) {
    auto current = read_file_inside_root(root, kProgramFolderGitignore);
    const bool in_place = current && *current && **current == kProgramFolderGitignoreText;
    if (!in_place) {
        if (auto written = write_file_atomic(root, kProgramFolderGitignore, kProgramFolderGitignoreText); !written) {
            record_failure(kProgramFolderGitignore);
            return std::unexpected(written.error());
        }
    }
    auto removed = remove_gitignore_entry(root, kProgramFolderEntry, GitignoreRemoval::Any);
    if (!removed) {
        record_failure(kProgramFolderEntry);
        return removed;
    }
    return !in_place || *removed == GitignoreOutcome::Written ? GitignoreOutcome::Written : GitignoreOutcome::Unchanged;
}

IntegrationResult<GitignoreOutcome> ensure_hooks_dir_ignored(const std::filesystem::path& root) {
    auto removed = remove_gitignore_entry(root, kOldHooksDirEntry, GitignoreRemoval::Any);
    if (!removed) return removed;
    auto added = add_gitignore_entry(root, kHooksDirEntry);
    if (!added) return added;
    return *removed == GitignoreOutcome::Written || *added == GitignoreOutcome::Written ? GitignoreOutcome::Written
                                                                                         : GitignoreOutcome::Unchanged;
}

GitignoreFailureCollector::GitignoreFailureCollector() : previous_(std::exchange(t_failures, std::vector<std::string>())) {}

GitignoreFailureCollector::~GitignoreFailureCollector() { t_failures = std::move(previous_); }

std::vector<std::string> GitignoreFailureCollector::take() { return std::exchange(*t_failures, {}); }

}  // namespace kestrune::integrations
