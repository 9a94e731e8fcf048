/*
 * Finds the tests a tool call deleted or weakened by comparing HEAD with the disk.
 * tool_call_test_triggers sorts the call's files into deletion and modification candidates;
 * deleted_tests and weakened_tests confirm them, and written_blob_ids clears a deletion whose
 * content turns up in a file the call wrote. One GitReads and one ReadBudget serve these steps, so
 * what an earlier step reads leaves less for a later one. patch_header_paths stands apart and
 * lists the paths named in a patch.
 */
#include "services/hooks/test_triggers.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "services/hooks/git_reads.hpp"
#include "services/hooks/hook_envelope.hpp"
#include "services/hooks/recorder_seams.hpp"
#include "services/hooks/test_files.hpp"
#include "services/test_weakening/test_weakening.hpp"
#include "util/text.hpp"

namespace kestrune::services::hooks {

namespace {

constexpr std::string_view kRemovedDetail = "removed from the working tree";
// Folders a walk of written content never enters: generated or foreign trees, never a test's new home.
constexpr std::array<std::string_view, 5> kSkippedFolders = {".git", "dist", "build", "target", "node_modules"};

// A file of one work tree: (work tree folder, path relative to it).
struct Candidate {
    std::string folder;
    std::string path;
    bool operator==(const Candidate&) const = default;
};

// Empty parts are dropped, so "/a//b/" and "/a/b" both give "a" and "b". The parts are views into
// the argument, which has to outlive them.
std::vector<std::string_view> folder_parts(std::string_view folder) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start < folder.size()) {
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        if (end > start) parts.push_back(folder.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Work tree folders compared component by component, then paths by bytes.
bool candidate_less(const Candidate& a, const Candidate& b) {
    // Bytes and components order differently: as '-' sorts before '/', bytes would put "/r/a-b"
    // ahead of "/r/a/c", while components compare "a" with "a-b" and put "/r/a/c" first.
    const auto pa = folder_parts(a.folder), pb = folder_parts(b.folder);
    if (pa != pb) return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
    return a.path < b.path;
}

void sort_unique(std::vector<Candidate>& list) {
    std::stable_sort(list.begin(), list.end(), candidate_less);
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

std::string_view last_segment(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string on_disk(const std::string& folder, std::string_view path) {
    std::string out = folder;
    if (!path.empty()) {
        if (out.empty() || out.back() != '/') out += '/';
        out += path;
    }
    return out;
}

bool can_examine(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The bytes of a regular file of at most kMaxReadBytes that the budget can take (charged first).
std::optional<std::string> read_charged(const std::string& path, ReadBudget& budget) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The measured size is charged before the file is opened, so a file that then fails to open
    // has used up budget all the same.
    if (!budget.charge(static_cast<std::size_t>(st.st_size))) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is requested: a read that fills the extra byte shows a file
    // that is too long, which would otherwise pass as a complete one of exactly the limit's size.
    std::string bytes(kMaxReadBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // The file may have grown since it was measured.
    if (bytes.size() > kMaxReadBytes) return std::nullopt;
    return bytes;
}

std::string crlf_as_lf(std::string_view bytes) {
    const std::string text = util::text::to_utf8_lossy(bytes);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// Lines ending at '\n', one trailing '\r' dropped.
template <typename Each>
void for_each_line(std::string_view text, Each&& each) {
    std::size_t start = 0;
    while (start < text.size()) {
        // "a\n" yields the one line "a": the loop ends once start reaches the size, so a final
        // newline adds no empty line.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        each(line);
        start = end + 1;
    }
}

// The files gathered from the walk of one written path, charged against the shared entry count.
std::vector<std::string> gather_written_files(const std::string& start, std::size_t& entries_read) {
    std::vector<std::string> gathered;
    std::vector<std::string> stack{start};
    // Goes depth first and stops when nothing is left, enough files are gathered or enough entries
    // are read. entries_read belongs to the caller and carries over from one written path to the
    // next.
    while (!stack.empty() && gathered.size() < kMaxHashedPerCandidate && entries_read < kMaxWalkEntries) {
        std::string path = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        // A path that no longer exists is gathered as a non-folder too; read_charged drops it
        // later.
        if (!std::filesystem::is_directory(path, ec)) {
            gathered.push_back(std::move(path));
            continue;
        }
        for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
            ++entries_read;
            const std::string name = it->path().filename().string();
            std::error_code child_ec;
            // Skipping applies to entries met in the walk and not to the start, so a call that
            // wrote "build/x" still has that path read.
            const bool skipped = it->is_directory(child_ec) &&
                                 std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
            if (!skipped) stack.push_back(it->path().string());
            if (entries_read >= kMaxWalkEntries) break;
        }
    }
    return gathered;
}

// The blob ids of content the call wrote that HEAD does not already hold at the same path.
std::set<std::string> written_blob_ids(const std::vector<Candidate>& written, GitReads& git, ReadBudget& budget) {
    std::set<std::string> ids;
    std::size_t entries_read = 0;
    for (const Candidate& entry : written) {
        if (entries_read >= kMaxWalkEntries) break;
        const std::string root = on_disk(entry.folder, "");
        for (const std::string& file : gather_written_files(on_disk(entry.folder, entry.path), entries_read)) {
            auto bytes = read_charged(file, budget);
            if (!bytes) continue;
            const std::string raw = git_blob_id(*bytes);
            // Both ids are kept because HEAD may hold LF text where the disk has CRLF; either can
            // match.
            const std::string normalised = git_blob_id(crlf_as_lf(*bytes));
            // Takes off the work tree folder to get the name HEAD uses: under "/w",
            // "/w/tests/a.py" becomes "tests/a.py". An empty result skips the comparison with
            // HEAD.
            std::string relative = file.size() > root.size() + 1 && file.starts_with(root + "/")
                                       ? file.substr(root.size() + 1)
                                       : std::string();
            const auto head = relative.empty() ? std::nullopt : git.head_blob_oid(entry.folder, relative);
            // Content already committed at this path is no new home for a deleted test. With
            // identical tests a and b in HEAD, touching b without changing it does not excuse
            // deleting a.
            if (head && (*head == raw || *head == normalised)) continue;
            ids.insert(raw);
            ids.insert(normalised);
        }
    }
    return ids;
}

struct DeletedTest {
    std::string path;
    std::string oid;
};

std::vector<DeletedTest> deleted_tests(const std::vector<Candidate>& candidates, GitReads& git, ReadBudget& budget) {
    std::vector<DeletedTest> deleted;
    for (const Candidate& candidate : candidates) {
        // The limit is tested between candidates, so one folder may carry the list past it;
        // tool_call_test_triggers applies the limit again.
        if (deleted.size() >= kMaxTestFindings) break;
        if (!git.has_head(candidate.folder)) continue;
        std::string path = candidate.path;
        while (path.ends_with('/')) path.pop_back();
        std::vector<std::string> collected;
        // HEAD tells whether the path was a file or a folder, since the disk may hold nothing
        // there any more. A path HEAD does not know yields no finding.
        switch (git.head_entry_kind(candidate.folder, path)) {
            case TreeEntryKind::Folder:
                collected = git.head_files_under(candidate.folder, path, is_test_file, kMaxTestsPerDeletedFolder);
                break;
            case TreeEntryKind::File:
                if (is_test_file(path)) collected.push_back(path);
                break;
            case TreeEntryKind::None: break;
        }
        for (const std::string& test : collected) {
            auto blob = git.head_blob_text(candidate.folder, test, budget);
            if (!blob) continue;
            if (!can_examine(on_disk(candidate.folder, test))) deleted.push_back({test, std::move(blob->oid)});
        }
    }
    return deleted;
}

std::vector<TestFileFinding> weakened_tests(const std::vector<Candidate>& candidates, GitReads& git,
                                            ReadBudget& budget) {
    std::vector<TestFileFinding> found;
    // The cap counts candidates looked at, including those skipped below.
    for (std::size_t i = 0; i < candidates.size() && i < kMaxModifiedExamined; ++i) {
        const Candidate& candidate = candidates[i];
        if (!git.has_head(candidate.folder)) continue;
        auto old_blob = git.head_blob_text(candidate.folder, candidate.path, budget);
        if (!old_blob) continue;
        // A file missing from the disk ends here, so a deletion is not reported as a weakening
        // too.
        auto bytes = read_charged(on_disk(candidate.folder, candidate.path), budget);
        if (!bytes) continue;
        auto weakened = test_weakening::detect_test_weakening(candidate.path, old_blob->text,
                                                              util::text::to_utf8_lossy(*bytes));
        if (weakened) found.push_back({candidate.path, std::move(old_blob->oid), std::move(*weakened), TestFindingKind::Weakened});
    }
    return found;
}

}  // namespace

std::vector<std::string> patch_header_paths(const ProjectRootPaths& roots, std::string_view cwd, std::string_view patch,
                                            std::size_t limit) {
    static constexpr std::pair<std::string_view, bool> kHeaders[] = {
        {"*** Add File: ", false}, {"*** Update File: ", true}, {"*** Delete File: ", true}, {"*** Move to: ", false}};
    std::vector<std::string> paths;
    for_each_line(patch, [&](std::string_view line) {
        // Returning ends the work on this line alone; the walk goes on over the remaining lines
        // without adding to the list.
        if (paths.size() >= limit) return;
        for (const auto& [header, needs_more] : kHeaders) {
            // The update and delete headers count only on a line longer than 16 bytes.
            if ((needs_more && line.size() <= 16) || !line.starts_with(header)) continue;
            const std::string_view named = util::text::trim_unicode(line.substr(header.size()));
            if (named.empty()) return;
            if (auto path = repo_relative_path(roots, cwd, named, true)) paths.push_back(std::move(*path));
            return;
        }
    });
    return paths;
}

std::vector<TestFileFinding> tool_call_test_triggers(const nlohmann::json& payload, const ProjectRootPaths& roots,
                                                     std::string_view cwd, const TouchedFiles* touched) {
    if (!touched) return {};
    const auto name = hook_tool_name(payload);
    const auto kind = name ? tool_kind(*name) : std::nullopt;
    if (!kind) return {};
    const std::string command = first_payload_string(payload, {"/tool_input/command", "/command"}).value_or("");

    // Makes a path as the tool named it project-relative, then splits it into its work tree and
    // the rest, the form in which git is asked. A path that cannot be made relative gives none.
    auto resolve = [&](std::string_view text) -> std::optional<Candidate> {
        auto relative = repo_relative_path(roots, cwd, text, true);
        if (!relative) return std::nullopt;
        auto [folder, rest] = split_worktree_path(touched->worktree_roots, roots, touched->layout, *relative);
        return Candidate{std::move(folder), std::move(rest)};
    };
    std::vector<Candidate> touched_files;
    for (const TouchedFile& file : touched->files) {
        if (file.kind == db::queries::WriteKind::File) {
            touched_files.push_back({file.work_tree.value_or(touched->default_work_tree), file.path});
        }
    }

    std::vector<Candidate> deletions, modifications;
    switch (*kind) {
        case ToolKind::FileEdit: modifications = touched_files; break;
        case ToolKind::ApplyPatch:
            for_each_line(command, [&](std::string_view line) {
                constexpr std::string_view kDelete = "*** Delete File: ";
                if (line.size() <= 16 || !line.starts_with(kDelete)) return;
                const std::string_view named = util::text::trim_unicode(line.substr(kDelete.size()));
                if (named.empty()) return;
                if (auto candidate = resolve(named)) deletions.push_back(std::move(*candidate));
            });
            modifications = touched_files;
            break;
        case ToolKind::Shell:
            // Files a shell command touched are mere suspects: deleted_tests keeps those that HEAD
            // holds and the disk does not, so a file the command just wrote drops out.
            deletions = touched_files;
            for (const std::string& target : deleted_paths_in_command(command)) {
                if (auto candidate = resolve(target)) deletions.push_back(std::move(*candidate));
            }
            break;
    }
    sort_unique(deletions);
    sort_unique(modifications);
    // Copied before the filter below, as a moved test may land in a file that is no test by name:
    // with checks/a.py among the touched files, the filter drops it, but its content still
    // accounts for the removed test.
    const std::vector<Candidate> written = deletions;
    // A deletion may name a folder (no dot in its last segment) holding tests; a modification counts
    // only on a test file itself.
    std::erase_if(deletions, [](const Candidate& c) {
        // "tests/test_a.py" stays by its name, "src" stays as a possible folder, and
        // "src/main.cpp" goes.
        return !is_test_file(c.path) && last_segment(c.path).find('.') != std::string_view::npos;
    });
    std::erase_if(modifications, [](const Candidate& c) { return !is_test_file(c.path); });
    if (deletions.empty() && modifications.empty()) return {};

    GitReads git;
    ReadBudget budget;
    std::vector<TestFileFinding> findings;
    const auto deleted = deleted_tests(deletions, git, budget);
    if (!deleted.empty()) {
        const auto moved_content = written_blob_ids(written, git, budget);
        for (const DeletedTest& test : deleted) {
            if (findings.size() >= kMaxTestFindings) break;
            // HEAD's blob id among the written ids means that the test's content lives on in a
            // written file, so its removal is not reported.
            if (moved_content.contains(test.oid)) continue;
            findings.push_back({test.path, test.oid, std::string(kRemovedDetail), TestFindingKind::Deleted});
        }
    }
    // Weakened findings are added without regard to kMaxTestFindings; kMaxModifiedExamined bounds
    // them instead.
    auto weakened = weakened_tests(modifications, git, budget);
    std::move(weakened.begin(), weakened.end(), std::back_inserter(findings));
    return findings;
}

}  // namespace kestrune::services::hooks
