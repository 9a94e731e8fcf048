// The reading half of the recorder's road: everything that touches the payload, the disk, git or
// large texts happens here, before the database lock is taken.
#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "db/queries/sessions.hpp"
#include "logging/log.hpp"
#include "services/changes/shell_deletions.hpp"
#include "services/hooks/checkout_paths.hpp"
#include "services/hooks/pathspec_files.hpp"
#include "services/hooks/git_aliases.hpp"
#include "services/hooks/git_reads.hpp"
#include "services/hooks/git_written_paths.hpp"
#include "services/hooks/pathspec_targets.hpp"
#include "services/hooks/session_labels.hpp"
#include "services/hooks/staged_stash_targets.hpp"
#include "services/hooks/tool_call_plan.hpp"
#include "services/hooks/worktree_split.hpp"
#include "services/risk/risk_scan.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::services::hooks {

namespace {

using db::queries::UtteranceClass;
using db::queries::UtteranceSource;
using db::queries::WriteKind;

constexpr std::string_view kLedgerTarget = "kestrune_lib::api::handlers::hook_recorder::ledger";
constexpr std::size_t kGeminiShellDirBytes = 4000;
constexpr std::size_t kBlobOidHexChars = 40;
// Besides white space, the characters that end a word of a shell command when looking for files.
constexpr std::string_view kWordBreaks = "\"&'(),;<=>`|";

std::string_view first_bytes(std::string_view text, std::size_t limit) { return util::text::cut_at_char_boundary(text, limit); }

// The words of a command: runs between Unicode white space and kWordBreaks, at most `limit`.
std::vector<std::string_view> command_words(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> words;
    std::size_t start = 0, pos = 0;
    auto close = [&](std::size_t end) {
        if (end > start && words.size() < limit) words.push_back(text.substr(start, end - start));
    };
    while (pos < text.size() && words.size() < limit) {
        const util::text::Decoded d = util::text::decode_at(text, pos);
        const bool breaks = d.valid && (util::text::is_unicode_space(d.value) ||
                                        (d.value < 0x80 && kWordBreaks.find(static_cast<char>(d.value)) != std::string_view::npos));
        if (breaks) {
            close(pos);
            start = pos + d.length;
        }
        pos += d.length;
    }
    close(text.size());
    return words;
}

// The project-relative path of an existing regular file inside the root (links resolved first).
std::optional<std::string> existing_file_in_root(const ProjectRootPaths& roots, std::string_view cwd,
                                                 std::string_view word) {
    auto relative = repo_relative_path(roots, cwd, word, false);
    if (!relative) return std::nullopt;
    const std::string full = roots.canonical + "/" + *relative;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return relative;
}

std::optional<std::string> blob_oid_of(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (!util::text::is_lower_hex(text, kBlobOidHexChars)) return std::nullopt;
    return text;
}

// An item flagged as unhashed, moved or deleted carries no usable blob id.
bool flagged(const nlohmann::json& item) {
    return payload_flag(item, "unhashed") || payload_flag(item, "moved") || payload_flag(item, "deleted");
}

const nlohmann::json* top_level_array(const nlohmann::json& payload, std::string_view key) {
    const nlohmann::json* value = payload_at(payload, std::string("/") + std::string(key));
    return value && value->is_array() ? value : nullptr;
}

std::vector<std::string> touch_paths(const nlohmann::json& payload, ToolKind kind, const ProjectRootPaths& roots,
                                     std::string_view cwd, std::string_view command) {
    std::vector<std::string> found;
    switch (kind) {
        case ToolKind::FileEdit:
            if (auto named = first_payload_string(payload, {"/tool_input/file_path", "/tool_input/notebook_path", "/file_path"})) {
                if (auto path = repo_relative_path(roots, cwd, *named, true)) found.push_back(std::move(*path));
            }
            break;
        case ToolKind::ApplyPatch:
            found = patch_header_paths(roots, cwd, first_bytes(command, kTouchCommandBytes));
            break;
        case ToolKind::Shell: {
            std::set<std::string_view> asked;  // commands repeat words (cat, &&-separated tools)
            for (std::string_view word : command_words(first_bytes(command, kTouchCommandBytes), kMaxShellWords)) {
                if (!asked.insert(word).second) continue;
                if (auto path = existing_file_in_root(roots, cwd, word)) found.push_back(std::move(*path));
            }
            // A unit run in another folder (`cd sub && …`, `git -C sub …`) names its files from there.
            for (const std::string& word : risk::path_words_in_folders(first_bytes(command, kTouchCommandBytes))) {
                if (found.size() >= kMaxShellWords) break;
                if (auto path = existing_file_in_root(roots, cwd, word)) found.push_back(std::move(*path));
            }
            break;
        }
    }
    std::vector<std::string> touches;
    std::set<std::string_view> seen;
    for (const std::string& path : found) {
        if (touches.size() >= kMaxTouches) break;
        if (seen.insert(path).second) touches.push_back(path);
    }
    return touches;
}

// "changed_files": strings, or objects with a "path" and an optional blob id; only the first
// items are looked at, whether they give a write or not.
void add_changed_files(std::vector<RecordedWrite>& writes, const nlohmann::json& payload, const ProjectRootPaths& roots,
                       std::string_view cwd) {
    const nlohmann::json* items = top_level_array(payload, "changed_files");
    if (!items) return;
    std::size_t file_writes = 0;
    for (std::size_t i = 0; i < items->size() && i < kMaxListItemsExamined && file_writes < kMaxShellFileWrites; ++i) {
        const nlohmann::json& item = (*items)[i];
        std::optional<std::string> named, blob;
        if (item.is_string()) {
            named = item.get<std::string>();
        } else if (item.is_object()) {
            auto path = item.find("path");
            if (path != item.end() && path->is_string()) named = path->get<std::string>();
            auto oid = item.find("blob_oid");
            if (oid != item.end() && !flagged(item)) blob = blob_oid_of(*oid);
        }
        if (!named || named->empty()) continue;
        auto path = repo_relative_path(roots, cwd, *named, true);
        if (!path) continue;
        const bool listed = std::any_of(writes.begin(), writes.end(), [&](const RecordedWrite& w) {
            return w.kind == WriteKind::File && w.path == *path;
        });
        if (listed) continue;
        writes.push_back({WriteKind::File, *path, *path, std::nullopt, std::move(blob), std::nullopt});
        ++file_writes;
    }
}

// Blob ids of "patch_blobs" by resolved path; a later item for the same path wins.
std::map<std::string, std::optional<std::string>> patch_blobs(const nlohmann::json& payload,
                                                              const ProjectRootPaths& roots, std::string_view cwd) {
    std::map<std::string, std::optional<std::string>> blobs;
    const nlohmann::json* items = top_level_array(payload, "patch_blobs");
    if (!items) return blobs;
    for (std::size_t i = 0; i < items->size() && i < kMaxListItemsExamined; ++i) {
        const nlohmann::json& item = (*items)[i];
        if (!item.is_object()) continue;
        auto named = item.find("path");
        if (named == item.end() || !named->is_string() || named->get_ref<const std::string&>().empty()) continue;
        auto path = repo_relative_path(roots, cwd, named->get_ref<const std::string&>(), true);
        if (!path) continue;
        auto oid = item.find("blob_oid");
        blobs[*path] = oid != item.end() && !flagged(item) ? blob_oid_of(*oid) : std::nullopt;
    }
    return blobs;
}

std::vector<RecordedWrite> tool_writes(const nlohmann::json& payload, ToolKind kind, const ProjectRootPaths& roots,
                                       std::string_view cwd, const std::vector<std::string>& touches) {
    std::vector<RecordedWrite> writes;
    switch (kind) {
        case ToolKind::Shell: {
            const std::string folder = repo_relative_path(roots, cwd, ".", true).value_or(".");
            writes.push_back({WriteKind::Shell, folder, folder, std::nullopt, std::nullopt,
                              payload_duration(payload_at(payload, "/duration_ms"))});
            add_changed_files(writes, payload, roots, cwd);
            break;
        }
        case ToolKind::FileEdit: {
            std::optional<std::string> blob;
            if (const nlohmann::json* oid = payload_at(payload, "/blob_oid"); oid && !payload_flag(payload, "unhashed")) {
                blob = blob_oid_of(*oid);
            }
            for (const std::string& path : touches) writes.push_back({WriteKind::File, path, path, std::nullopt, blob, std::nullopt});
            break;
        }
        case ToolKind::ApplyPatch: {
            const auto blobs = patch_blobs(payload, roots, cwd);
            for (const std::string& path : touches) {
                auto it = blobs.find(path);
                writes.push_back({WriteKind::File, path, path, std::nullopt,
                                  it == blobs.end() ? std::nullopt : it->second, std::nullopt});
            }
            break;
        }
    }
    return writes;
}

// Adds the paths to the call's touches, each once, up to the bound.
void add_touches(ToolCallPlan& plan, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (plan.touches.size() >= kMaxTouches) break;
        if (std::find(plan.touches.begin(), plan.touches.end(), path) == plan.touches.end()) plan.touches.push_back(path);
    }
}

// The project-relative paths the command deletes that lie inside the root (the root itself is no
// such path: crediting every deletion to one command would say more than it knows).
std::vector<std::string> deleted_targets(const ProjectRootPaths& roots, std::string_view cwd, std::string_view command,
                                         const risk::KnownPath& known) {
    std::vector<std::string> targets;
    for (const std::string& word : risk::deleted_paths_in_command(command, known)) {
        if (targets.size() >= kMaxDeletedPaths) break;
        auto path = repo_relative_path(roots, cwd, word, true);
        if (!path) continue;
        while (path->ends_with('/')) path->pop_back();
        if (!path->empty() && std::find(targets.begin(), targets.end(), *path) == targets.end()) {
            targets.push_back(std::move(*path));
        }
    }
    // What git puts back over uncommitted work is the command's too; the root stands for the whole
    // work tree here, as only git's own changes are credited to such a target.
    for (const std::string& word : risk::git_discarded_paths_in_command(command, known)) {
        if (targets.size() >= kMaxDeletedPaths) break;
        if (word == risk::kUntrackedFilesWord) {
            if (std::find(targets.begin(), targets.end(), changes::kUntrackedFiles) == targets.end()) {
                targets.emplace_back(changes::kUntrackedFiles);
            }
            continue;
        }
        // "." in the project root names no path below it: the whole work tree.
        auto path = word == "." ? repo_relative_path(roots, cwd, word, true).value_or("")
                                : repo_relative_path(roots, cwd, word, true);
        if (!path) continue;
        while (path->ends_with('/')) path->pop_back();
        if (path->empty()) *path = std::string(changes::kWholeWorkTree);
        if (std::find(targets.begin(), targets.end(), *path) == targets.end()) targets.push_back(std::move(*path));
    }
    return targets;
}

// How much earlier than the call's known start the kernel may stamp a file the call wrote: it
// stamps files from its coarse clock, which trails the program's clock by a tick, and by more when
// ticks run late on a loaded machine. Only a bound on which files are looked at; the change's
// hearing time decides whether the call ran then.
constexpr std::chrono::seconds kFileStampSlack{1};

// The blobs `sources` hold (`GitReads::blobs_of_files_changed_since`) of the tracked files of
// `work_tree` changed since the call began, by project path, and when each of them last changed;
// with `targets` (project paths), only of the files at or below one of them.
std::map<std::string, std::string> blobs_changed_since(
    const ProjectRootPaths& roots, const std::string& work_tree, const std::vector<std::optional<std::string>>& sources,
    std::chrono::system_clock::time_point started, std::map<std::string, std::chrono::system_clock::time_point>* changed_at,
    const std::vector<std::string>* targets = nullptr) {
    std::map<std::string, std::string> blobs;
    GitReads reads;
    std::map<std::string, std::chrono::system_clock::time_point> times;
    // Both folders are canonical: a file of the work tree is a target's when its absolute path is
    // at or below the target's.
    std::vector<std::string> absolute_targets;
    if (targets) {
        for (const std::string& target : *targets) absolute_targets.push_back(roots.canonical + "/" + target);
    }
    const auto named = [&](std::string_view path) {
        const std::string file = work_tree + (work_tree.ends_with('/') ? "" : "/") + std::string(path);
        return std::any_of(absolute_targets.begin(), absolute_targets.end(), [&](const std::string& target) {
            return file == target || (file.size() > target.size() && file.starts_with(target) && file[target.size()] == '/');
        });
    };
    const std::function<bool(std::string_view)> keep = targets ? std::function<bool(std::string_view)>(named) : nullptr;
    for (auto& [path, blob] :
         reads.blobs_of_files_changed_since(work_tree, sources, started - kFileStampSlack, kMaxDeletedPaths, &times, keep)) {
        if (auto project_path = repo_relative_path(roots, work_tree, path, true)) {
            if (changed_at) changed_at->emplace(*project_path, times.at(path));
            blobs.emplace(std::move(*project_path), std::move(blob));
        }
    }
    return blobs;
}

// The project-relative folders of the linked work trees, and of the default one when it is not
// the project root itself.
std::vector<std::string> project_worktree_roots(const ProjectRootPaths& roots, const RepoLayout& layout,
                                                const std::string& default_work_tree) {
    std::vector<std::string> worktree_roots = layout.nested_roots(roots);
    if (auto own = repo_relative_path(roots, "", default_work_tree, true)) worktree_roots.push_back(*own + "/");
    return worktree_roots;
}

// Moves each file write under the work tree it falls in; the shell write keeps its folder.
void assign_work_trees(std::vector<RecordedWrite>& writes, const ProjectRootPaths& roots, const RepoLayout& layout,
                       const std::vector<std::string>& worktree_roots) {
    std::map<std::string, std::string> identities;
    for (RecordedWrite& write : writes) {
        if (write.kind != WriteKind::File) continue;
        auto match = match_worktree_root(worktree_roots, write.path);
        if (!match) continue;
        auto [it, fresh] = identities.try_emplace(match->root);
        if (fresh) it->second = worktree_identity_for_root(roots, layout, match->root);
        write.path = std::move(match->rest);
        write.work_tree = it->second;
    }
}

void add_scanned(std::vector<UtteranceCandidate>& out, UtteranceSource source, std::vector<ScannedSpan> spans,
                 bool drop_risk_actions) {
    for (ScannedSpan& span : spans) {
        if (drop_risk_actions && span.utterance_class == UtteranceClass::RiskAction) continue;
        out.push_back({source, std::move(span)});
    }
}

void log_tool_call(const nlohmann::json& payload) {
    if (!logging::enabled(logging::Level::Debug, kLedgerTarget)) return;
    std::vector<logging::Field> fields;
    if (auto ms = payload_duration(payload_at(payload, "/hook_ms"))) fields.emplace_back("hook_ms", *ms);
    if (auto mode = bounded_payload_text(payload, "/permission_mode", 64)) fields.emplace_back("permission_mode", *mode);
    if (const nlohmann::json* blob_len = payload_at(payload, "/blob_len"); blob_len && blob_len->is_number_unsigned()) {
        fields.emplace_back("blob_len", blob_len->get<std::uint64_t>());
    }
    if (auto excerpt = first_payload_string(payload, {"/result_excerpt"})) {
        fields.emplace_back("excerpt_bytes", static_cast<std::uint64_t>(excerpt->size()));
    }
    logging::emit_fields(logging::Level::Debug, kLedgerTarget, "hook recorder: tool call", fields);
}

}  // namespace

ToolCallPlan read_tool_call(const AdmittedHook& admitted, std::string session_id, bool turn_end, RepoLayouts& layouts,
                            std::optional<std::chrono::system_clock::time_point> started) {
    const nlohmann::json& payload = admitted.envelope.payload_json();
    const ProjectRootPaths& roots = admitted.root;
    ToolCallPlan plan;
    plan.turn_end = turn_end;
    plan.project_id = admitted.envelope.project_id;
    plan.session_id = std::move(session_id);
    plan.agent = recorder_agent_name(admitted.envelope.agent);
    plan.ts = util::time::now_rfc3339_millis();
    plan.agent_id = bounded_payload_text(payload, "/agent_id", kMaxHookIdBytes);
    plan.session_folder = hook_session_cwd(payload);
    plan.tool_use_id = bounded_payload_text(payload, "/tool_use_id", kMaxHookIdBytes);
    if (auto tool = hook_tool_name(payload); tool && tool->size() <= kMaxToolNameBytes) plan.tool_name = std::move(tool);
    std::optional<ToolKind> kind;
    if (plan.tool_name) kind = tool_kind(*plan.tool_name);
    const std::string command = first_payload_string(payload, {"/tool_input/command", "/command"}).value_or("");

    // Gemini reports the folder its shell ran in; a folder outside the root leaves the call
    // unconfirmed: its files are not attributed, only the shell write in the admitted folder.
    std::string cwd = admitted.cwd;
    bool confirmed = true;
    if (plan.agent == "gemini" && kind == ToolKind::Shell) {
        if (auto shell_dir = first_payload_string(payload, {"/shell_dir"})) {
            auto resolved = shell_dir->size() <= kGeminiShellDirBytes ? resolve_agent_cwd(roots, *shell_dir) : std::nullopt;
            if (resolved) cwd = std::move(*resolved);
            else confirmed = false;
        }
    }

    const std::optional<std::string> stop_message =
        turn_end ? first_payload_string(payload, {"/last_assistant_message", "/prompt_response", "/text"}) : std::nullopt;
    if (stop_message) {
        // Stored excerpts are redacted like every other agent text, then cut.
        const std::string redacted = redact_utterance(*stop_message);
        plan.excerpt = std::string(util::text::cut_at_char_boundary(redacted, db::queries::kSessionTextLimit));
    }

    // The repository's work trees are read once, and only by calls that place something in one.
    std::optional<RepoLayout> layout;
    auto repo_layout = [&]() -> const RepoLayout& {
        if (!layout) layout = layouts.read(roots);
        return *layout;
    };
    // What git runs of the command: its aliases expanded, the pathspecs it reads from a file written
    // out and a checkout's paths marked where git reads them, for every rule that reads git's line.
    std::string git_line;
    if (!turn_end && kind == ToolKind::Shell && !command.empty()) {
        const auto work_tree = [&] { return repo_layout().work_tree_containing(cwd); };
        git_line = with_checkout_paths_marked(
            with_pathspec_files_read(with_git_aliases(first_bytes(command, kScannedTextBytes), cwd, work_tree), cwd), cwd,
            work_tree);
    }
    if (!turn_end) {
        if (kind && confirmed) plan.touches = touch_paths(payload, *kind, roots, cwd, command);
        log_tool_call(payload);
        if (kind) plan.writes = tool_writes(payload, *kind, roots, cwd, plan.touches);
        if (kind == ToolKind::Shell && confirmed && !command.empty()) {
            plan.deleted_paths = deleted_targets(roots, cwd, git_line, known_to_git(cwd, repo_layout().work_tree_containing(cwd)));
        }
        if (kind == ToolKind::Shell && !command.empty()) {
            // Redacted whole before it is cut, so a secret across the cut leaves no tail behind.
            const std::string redacted = redact_utterance(first_bytes(command, kScannedTextBytes));
            const std::string_view kept = first_bytes(redacted, kShellCommandTextBytes);
            plan.shell_command_cut = kept.size() < redacted.size() || command.size() > kScannedTextBytes;
            plan.shell_command = std::string(kept);
            if (git_line != first_bytes(command, kScannedTextBytes)) {
                const std::string reading = redact_utterance(git_line);
                plan.git_reading = std::string(first_bytes(reading, kShellCommandTextBytes));
            }
        }
    }
    if (!turn_end && kind == ToolKind::Shell && confirmed && !command.empty()) {
        const std::string& tree = repo_layout().work_tree_containing(cwd);
        // The call began its reported duration before now, when the report tells it.
        if (auto ms = payload_duration(payload_at(payload, "/duration_ms"))) {
            started = std::chrono::system_clock::now() - std::chrono::milliseconds(*ms);
        }
        auto matched = pathspec_targets(roots, cwd, tree, git_line, kMaxDeletedPaths);
        // Every file of the index that `checkout-index -a` wrote is named by the index alone: the
        // command names each, as the one-path form names its path.
        if (risk::checks_out_whole_index_with_git(git_line)) add_touches(plan, matched);
        auto staged = staged_stash_targets(roots, tree, git_line, started, kMaxDeletedPaths);
        matched.insert(matched.end(), std::make_move_iterator(staged.begin()), std::make_move_iterator(staged.end()));
        for (std::string& path : matched) {
            if (plan.deleted_paths.size() >= kMaxDeletedPaths) break;
            if (std::find(plan.deleted_paths.begin(), plan.deleted_paths.end(), path) == plan.deleted_paths.end()) {
                plan.deleted_paths.push_back(std::move(path));
            }
        }
    }
    const bool whole_tree = std::find(plan.deleted_paths.begin(), plan.deleted_paths.end(),
                                      changes::kWholeWorkTree) != plan.deleted_paths.end();
    if (!turn_end && kind == ToolKind::Shell && confirmed && !command.empty() && risk::writes_from_git_history(git_line)) {
        plan.git_written = git_written_paths(roots, cwd, repo_layout().work_tree_containing(cwd), git_line, kMaxTouches);
        add_touches(plan, plan.git_written);
        // Naming no path, the command's span alone says which of git's writes of HEAD's content
        // were its own.
        if (whole_tree && started) {
            plan.whole_tree_head_blobs = blobs_changed_since(roots, repo_layout().work_tree_containing(cwd), {"HEAD"},
                                                             *started, &plan.blobs_changed_at);
        }
    }
    // Naming the paths it writes over, the command's span and the files' change times say which of
    // its writes of the content it wrote them from (HEAD's, the index's, a named commit's) were its
    // own, whoever the shell rule first gave them to.
    if (!turn_end && kind == ToolKind::Shell && confirmed && started && !whole_tree && risk::rewrites_with_git(git_line)) {
        std::vector<std::string> named;
        for (const std::string& path : plan.deleted_paths) {
            if (path != changes::kWholeWorkTree && path != changes::kUntrackedFiles) named.push_back(path);
        }
        if (!named.empty()) {
            plan.put_back_blobs = blobs_changed_since(roots, repo_layout().work_tree_containing(cwd),
                                                      risk::git_put_back_sources(git_line), *started,
                                                      &plan.blobs_changed_at, &named);
        }
    }
    std::vector<std::string> worktree_roots;
    if (!plan.writes.empty()) {
        plan.default_work_tree = repo_layout().work_tree_containing(cwd);
        if (!confirmed) std::erase_if(plan.writes, [](const RecordedWrite& w) { return w.kind == WriteKind::File; });
        worktree_roots = project_worktree_roots(roots, repo_layout(), plan.default_work_tree);
        assign_work_trees(plan.writes, roots, repo_layout(), worktree_roots);
    }

    bool compound = false;
    if (!turn_end && kind == ToolKind::Shell && !command.empty()) {
        // An alias is scanned as what git runs (`git pushf` for `push --force`).
        CommandRiskScan scan = scan_command_risk(git_line, roots);
        compound = command.size() >= kCompoundCommandBytes || nonblank_command_segments(command) >= 2;
        plan.risky_units = std::move(scan.units);
        for (ScannedSpan& span : scan.risk_actions) {
            span.span_cut = span.span_cut || compound;
            plan.utterances.push_back({UtteranceSource::Command, std::move(span)});
        }
    }
    if (turn_end) {
        if (stop_message) {
            add_scanned(plan.utterances, UtteranceSource::StopMessage,
                        scan_hook_utterances(first_bytes(*stop_message, kScannedTextBytes)), false);
        }
    } else {
        const nlohmann::json* description = payload_at(payload, "/tool_input/description");
        if (description && description->is_string()) {
            const auto& text = description->get_ref<const std::string&>();
            if (!text.empty() && text.size() <= kMaxScannedDescriptionBytes) {
                add_scanned(plan.utterances, UtteranceSource::Command, scan_hook_utterances(text), true);
            }
        }
        if (auto excerpt = first_payload_string(payload, {"/result_excerpt"})) {
            add_scanned(plan.utterances, UtteranceSource::ToolResult,
                        scan_hook_utterances(first_bytes(*excerpt, kScannedTextBytes)), false);
        }
    }
    if (plan.utterances.size() > kMaxUtteranceCandidates) plan.utterances.resize(kMaxUtteranceCandidates);
    if (plan.default_work_tree.empty() && plan.needs_ticket()) plan.default_work_tree = repo_layout().work_tree_containing(cwd);

    if (confirmed) {
        TouchedFiles touched;
        if (!plan.writes.empty()) {
            touched.default_work_tree = plan.default_work_tree;
            touched.worktree_roots = worktree_roots;
            touched.layout = repo_layout();
            for (const RecordedWrite& write : plan.writes) touched.files.push_back({write.path, write.work_tree, write.kind});
        }
        plan.findings = tool_call_test_triggers(payload, roots, cwd, plan.writes.empty() ? nullptr : &touched);
    }
    return plan;
}

}  // namespace kestrune::services::hooks
