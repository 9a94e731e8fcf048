#include "integrations/developer_originals.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/agent_file_writer.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/git_tracking.hpp"
#include "integrations/gitignore_entries.hpp"
#include "integrations/json_layout.hpp"
#include "integrations/strict_json.hpp"
#include "integrations/text_lines.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Where older versions kept the copies, inside the project: a `git clean -fdX` took them there.
constexpr std::string_view kOldFolder = ".kestrune/originals";
constexpr std::string_view kOldIndex = ".kestrune/originals/index.json";
constexpr std::string_view kOldSelfIgnore = ".kestrune/originals/.gitignore";
constexpr std::string_view kStoresFolder = "agent-originals";
constexpr std::string_view kIndex = "index.json";
constexpr mode_t kPrivateFolderBits = 0700;
constexpr mode_t kPrivateBits = 0600;
constexpr std::int64_t kIndexVersion = 1;

// The index: {"files": {"<relative path>": {"copy": bool, "bits": n, "left": "<sha-256>"}},
// "version": 1}; with `copy`, the developer's original bytes lie beside it under `copy_file_name`.
// Without one there is nothing to give back: the program made the file, or the developer changed
// it while the program's entries were in it, so that what stood then was not theirs alone.
struct Kept {
    bool copy = false;
    mode_t bits = 0;
    std::string left;  // sha-256 of the bytes the program last left in the file
    std::optional<mode_t> left_bits;  // the permission bits it left them with (older notes lack them)
    // Without `copy`: the original lies beside the index all the same, for its layout only (the
    // developer edited the file while connected), so that a file the program rewrites whole can
    // be given back in the developer's own form with the value they left.
    bool layout = false;
    // The program made the file (nothing stood there before its first write): noted here, outside
    // the project, so that a clean that took the note in the project does not make it the
    // developer's.
    bool made = false;
    std::vector<std::string> folders;  // made: the folders on its way the program made for it
};

std::string relative_of(const fs::path& root, const fs::path& path) {
    return path.lexically_relative(root).generic_string();
}

std::string copy_file_name(const std::string& relative) {
    return fmt::format("{}.bytes", util::sha256_hex(relative).substr(0, 32));
}
fs::path copy_path(const fs::path& store, const std::string& relative) { return store / copy_file_name(relative); }

std::mutex home_mutex;
std::optional<fs::path> originals_home;

// The project's store; none before a home was set.
std::optional<fs::path> store_folder(const std::string& project_id) {
    std::lock_guard held(home_mutex);
    if (!originals_home) return std::nullopt;
    return *originals_home / kStoresFolder / util::sha256_hex(project_id).substr(0, 32);
}

// Makes the store (0700, as every folder on the way the program makes) before a copy goes in.
bool make_store(const fs::path& store, std::vector<std::string>& warnings) {
    for (const fs::path& folder : {store.parent_path().parent_path(), store.parent_path(), store}) {
        if (::mkdir(folder.c_str(), kPrivateFolderBits) != 0 && errno != EEXIST) {
            warnings.push_back(fmt::format("could not make the folder for the developer's original agent files {}: {}",
                                           folder.string(), std::strerror(errno)));
            return false;
        }
    }
    return true;
}

std::string digest_of(const std::optional<std::string>& bytes) {
    return bytes ? util::sha256_hex(*bytes) : std::string("absent");
}

json read_index(const fs::path& store) { return read_files_note(store, store / kIndex, kIndexVersion); }

std::optional<Kept> kept_of(const json& index, const std::string& relative) {
    const json& files = index["files"];
    const auto found = files.find(relative);
    if (found == files.end() || !found->is_object()) return std::nullopt;
    const json& entry = *found;
    if (!entry.contains("copy") || !entry["copy"].is_boolean() || !entry.contains("left") ||
        !entry["left"].is_string() || !entry.contains("bits") || !entry["bits"].is_number_unsigned()) {
        return std::nullopt;
    }
    Kept kept;
    kept.copy = entry["copy"].get<bool>();
    kept.bits = static_cast<mode_t>(entry["bits"].get<std::uint64_t>() & 07777);
    kept.left = entry["left"].get<std::string>();
    kept.layout = entry.contains("layout") && entry["layout"].is_boolean() && entry["layout"].get<bool>();
    kept.made = entry.contains("made") && entry["made"].is_boolean() && entry["made"].get<bool>();
    if (entry.contains("folders") && entry["folders"].is_array()) {
        for (const json& folder : entry["folders"]) {
            if (folder.is_string()) kept.folders.push_back(folder.get<std::string>());
        }
    }
    if (entry.contains("left_bits") && entry["left_bits"].is_number_unsigned()) {
        kept.left_bits = static_cast<mode_t>(entry["left_bits"].get<std::uint64_t>() & 07777);
    }
    return kept;
}

IntegrationResult<void> write_index(const fs::path& store, const json& index) {
    return write_file_with_bits(store, store / kIndex, util::json::write(index, util::json::Style::Pretty) + "\n",
                                kPrivateBits);
}

// Writes the index back, or takes the store away once it keeps nothing.
bool store_index(const fs::path& store, const json& index, std::vector<std::string>& warnings) {
    if (!index["files"].empty()) {
        if (auto written = write_index(store, index); !written) {
            warnings.push_back(fmt::format("could not keep the developer's original agent files in {}: {}",
                                           store.string(), written.error().display()));
            return false;
        }
        return true;
    }
    (void)remove_file_inside_root(store, store / kIndex);
    std::error_code ec;
    fs::remove(store, ec);  // only when empty
    return true;
}

// Copies an older version kept inside the project move to the store, so that a connection made
// then still gives its files back; the project's folder then loses them, and the program's
// folder there goes when nothing else of its own is left in it.
void take_in_project_copies(const fs::path& root, const fs::path& store, json& index, std::vector<std::string>& warnings) {
    json old = read_files_note(root, root / kOldIndex, kIndexVersion);
    if (old["files"].empty() || !make_store(store, warnings)) return;
    for (const auto& [relative, entry] : old["files"].items()) {
        if (index["files"].contains(relative)) continue;
        if (auto copy = read_file_inside_root(root, root / kOldFolder / copy_file_name(relative)); copy && *copy) {
            if (auto moved = write_file_with_bits(store, copy_path(store, relative), **copy, kPrivateBits); !moved) {
                warnings.push_back(fmt::format("could not move the developer's original of {} out of the project: {}",
                                               relative, moved.error().display()));
                return;
            }
        }
        index["files"][relative] = entry;
    }
    if (!store_index(store, index, warnings)) return;
    for (const auto& [relative, entry] : old["files"].items()) {
        (void)remove_file_inside_root(root, root / kOldFolder / copy_file_name(relative));
    }
    (void)remove_file_inside_root(root, root / kOldIndex);
    (void)remove_file_inside_root(root, root / kOldSelfIgnore);
    remove_empty_parent_inside_root(root, root / kOldSelfIgnore);
    release_program_folder_if_unused(root);
}

// The project's index, with what an older version kept inside the project taken in.
json read_index(const fs::path& root, const fs::path& store, std::vector<std::string>& warnings) {
    json index = read_index(store);
    take_in_project_copies(root, store, index, warnings);
    return index;
}

// The files a connect rewrites whole in the agents' plain form (sorted keys, two-space indent)
// when they are strict JSON; the others are edited in the developer's own text.
constexpr std::array<std::string_view, 6> kRewrittenWhole = {".mcp.json",          ".claude/settings.json",
                                                             ".codex/hooks.json",  ".cursor/hooks.json",
                                                             ".cursor/mcp.json",   ".opencode/opencode.json"};

// `now` with the members of every object in the order `original` has them, its new members after
// them; an object with a repeated key on either side keeps its order.
OrderedJson in_order_of(const OrderedJson& now, const OrderedJson& original) {
    // Only members are reordered, so the value stays what it is now; items keep their places.
    if (const OrderedJson::Array* items = now.as_array(), *theirs = original.as_array(); items && theirs) {
        const std::vector<std::optional<std::size_t>> from = member_order_sources(*items, *theirs);
        OrderedJson::Array ordered;
        for (std::size_t i = 0; i < items->size(); ++i) {
            ordered.push_back(from[i] ? in_order_of((*items)[i], (*theirs)[*from[i]]) : (*items)[i]);
        }
        return OrderedJson(std::move(ordered));
    }
    const OrderedJson::Object* members = now.as_object();
    const OrderedJson::Object* theirs = original.as_object();
    if (!members || !theirs) return now;
    const auto repeats = [](const OrderedJson::Object& object) {
        for (std::size_t i = 0; i < object.size(); ++i) {
            for (std::size_t j = i + 1; j < object.size(); ++j) {
                if (object[i].key == object[j].key) return true;
            }
        }
        return false;
    };
    if (repeats(*members) || repeats(*theirs)) return now;
    OrderedJson::Object ordered;
    for (const auto& entry : *theirs) {
        if (const OrderedJson* value = object_get_last(*members, entry.key)) {
            ordered.push_back({entry.key, in_order_of(*value, entry.value)});
        }
    }
    for (const auto& entry : *members) {
        if (!object_get_last(*theirs, entry.key)) ordered.push_back(entry);
    }
    return OrderedJson(std::move(ordered));
}

// Whether a strict-JSON text still stands in the layout the program rewrote it in (the agents'
// plain form) rather than one the developer gave it: most of its lines are lines of the plain
// form of its own value, trailing commas aside. A value or a line the developer edited in keeps
// the rest; a formatter's re-lay (another indent, one line, tabs) changes nearly every line.
bool in_the_programs_layout(std::string_view text, const nlohmann::json& value) {
    const auto without_comma = [](std::string_view line) {
        if (line.ends_with(',')) line.remove_suffix(1);
        return line;
    };
    const std::string plain = util::json::write(value, util::json::Style::Pretty);
    std::set<std::string_view> plain_lines;
    for (std::string_view line : split_lines(plain)) plain_lines.insert(without_comma(line));
    const std::vector<std::string_view> lines = split_lines(text);
    const auto kept = std::count_if(lines.begin(), lines.end(),
                                    [&](std::string_view line) { return plain_lines.contains(without_comma(line)); });
    return 2 * static_cast<std::size_t>(kept) > lines.size();
}

// After a disconnect that rewrote a file the developer edited while connected: a strict-JSON file
// the program rewrites whole, still in the layout it wrote, gets the value it holds now written in
// the layout of the developer's original (their order, spacing, escapes and numbers as written for
// what they did not change). What the original lacks (a hook group the developer added while
// connected) is written as the file held it before the disconnect (`before`), which is how they
// wrote it. One the developer laid out anew (a formatter's run) keeps their layout, and anything
// that cannot be placed so leaves the file as it is.
void give_layout_back(const fs::path& root, const fs::path& store, const fs::path& path, const std::string& relative,
                      const std::optional<std::string>& before, std::vector<std::string>& warnings) {
    if (std::find(kRewrittenWhole.begin(), kRewrittenWhole.end(), relative) == kRewrittenWhole.end()) return;
    auto original = read_file_inside_root(store, copy_path(store, relative));
    auto now = read_file_inside_root(root, path);
    if (!original || !*original || !now || !*now) return;
    auto old = strict_json_check(**original);
    auto current = strict_json_check(**now);
    if (!old || !current) return;
    if (auto value = parse_agent_json(**now); !value || !in_the_programs_layout(**now, *value)) return;
    const OrderedJson edited = in_order_of(current->value(), old->value());
    auto donor = before ? strict_json_check(*before) : std::unexpected(StrictJsonError{});
    auto rendered = donor ? render_json_text_with_donor(*old, edited, *donor) : render_json_text(*old, edited);
    if (!rendered || *rendered == **now) return;
    auto back = parse_agent_json(*rendered);
    auto wanted = parse_agent_json(**now);
    if (!back || !wanted || *back != *wanted) return;
    const mode_t bits = file_bits_inside_root(root, path).value_or(0644);
    // An agent that wrote the file meanwhile keeps its write: the layout then stays as it is.
    if (auto written = write_file_with_bits_if_unchanged(root, path, **now, *rendered, bits); !written) {
        warnings.push_back(fmt::format("could not give {} back in its own layout: {}", path.string(),
                                       written.error().display()));
    }
}

// Whether the copy kept for the file holds `bytes`.
bool copy_holds(const fs::path& store, const std::string& relative, const std::string& bytes) {
    auto copy = read_file_inside_root(store, copy_path(store, relative));
    return copy && *copy && **copy == bytes;
}

void forget(const fs::path& store, json& index, const std::string& relative) {
    index["files"].erase(relative);
    (void)remove_file_inside_root(store, copy_path(store, relative));
}

// Takes out of `now` the members that hold nothing and that `original` lacks: in a file the
// developer has not touched since the program wrote it, such a member can only be a container the
// program put in and emptied again.
void prune_left_empty(json& now, const json& original) {
    if (!now.is_object()) return;
    for (auto it = now.begin(); it != now.end();) {
        const bool theirs = original.is_object() && original.contains(it.key());
        if (!theirs && holds_nothing(*it)) {
            it = now.erase(it);
            continue;
        }
        if (theirs) prune_left_empty(*it, original[it.key()]);
        ++it;
    }
}

// Whether a text holds something the program writes: every entry, block and marker it puts in an
// agent file names it.
bool holds_programs_content(std::string_view text) { return text.find("kestrune") != std::string_view::npos; }

// Whether a file missing now went with a clean of the project's ignored files (`git clean -fdX`,
// the usual clean of build output), after which the program's copy is the only one left: a
// clean takes only what git ignores and never what it tracks, and takes every ignored file, the
// program's own folder in the project among them. A file the developer deleted themselves (`rm`,
// `rm -rf` of its folder, `git rm`) leaves that folder, or is not ignored, and stays deleted.
bool swept_by_a_clean(const fs::path& root, const std::string& relative) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(root / kProgramFolderGitignore, ec))) return false;
    return is_ignored_by_git(root, relative).value_or(std::nullopt).value_or(false) &&
           !is_tracked_by_git(root, relative).value_or(true);
}

// Whether a text holds no value at all: blank, or JSON holding nothing but empty containers.
bool holds_nothing_at_all(const std::string& text) {
    if (util::text::trim_ascii(text).empty()) return true;
    auto value = parse_agent_json(text);
    return value && holds_nothing(*value);
}

// The member a connect gives a file of its own making beside its entries, which the agent wants
// in every such file: Cursor's hooks file has a `version`.
struct MakingStamp {
    std::string_view file;
    std::string_view member;
};
constexpr std::array<MakingStamp, 1> kMakingStamps = {{{".cursor/hooks.json", "version"}}};

// Whether a file the program made holds nothing but that stamp and empty containers: once its note
// in the project went with a clean of the ignored files, a disconnect empties it without knowing
// it made it, and only the store's word that it did is left to take the making away.
bool holds_only_the_making(const std::string& relative, const std::string& text) {
    if (holds_nothing_at_all(text)) return true;
    auto value = parse_agent_json(text);
    if (!value || !value->is_object()) return false;
    for (const MakingStamp& stamp : kMakingStamps) {
        if (stamp.file == relative) value->erase(std::string(stamp.member));
    }
    return holds_nothing(*value);
}

// Whether what a disconnect left reads as the developer's original.
bool reads_as_original(const std::optional<std::string>& now, const std::string& original) {
    if (now && *now == original) return true;
    auto original_value = parse_agent_json(original);
    if (!now) {
        return util::text::trim_ascii(original).empty() || (original_value && holds_nothing(*original_value));
    }
    auto now_value = parse_agent_json(*now);
    if (!original_value || !now_value) return false;
    prune_left_empty(*now_value, *original_value);
    return *original_value == *now_value;
}

}  // namespace

void set_originals_home(std::filesystem::path data_folder) {
    std::lock_guard held(home_mutex);
    originals_home = std::move(data_folder);
}

std::vector<FileStand> read_file_stands(const fs::path& root, const std::vector<fs::path>& paths) {
    std::vector<FileStand> stands;
    for (const fs::path& path : paths) {
        // An agent may name one file in two roles (Gemini CLI's settings): it stands once.
        if (std::any_of(stands.begin(), stands.end(), [&](const FileStand& s) { return s.path == path; })) continue;
        FileStand stand;
        stand.path = path;
        if (auto text = read_file_inside_root(root, path); text && *text) {
            stand.bytes = std::move(**text);
            stand.bits = file_bits_inside_root(root, path).value_or(0);
        } else if (text) {
            stand.swept = swept_by_a_clean(root, relative_of(root, path));
            fs::path folder;
            const fs::path relative = path.lexically_relative(root);
            for (auto name = relative.begin(); name != relative.end() && std::next(name) != relative.end(); ++name) {
                folder /= *name;
                std::error_code ec;
                if (fs::symlink_status(root / folder, ec).type() == fs::file_type::not_found) {
                    stand.absent_folders.push_back(folder.generic_string());
                }
            }
        }
        stands.push_back(std::move(stand));
    }
    return stands;
}

void keep_originals(const fs::path& root, const std::string& project_id, const std::vector<FileStand>& before,
                    std::vector<std::string>& warnings, bool standing) {
    std::optional<json> index;
    std::optional<fs::path> store;
    bool changed = false;
    for (const FileStand& stand : before) {
        auto now = read_file_inside_root(root, stand.path);
        if (!now) continue;
        // Only a file in the team's repository counts: one that merely kept the program's entries
        // (a connect of an older version, a lost note) must never get them back at the disconnect.
        const bool committed = standing && *now == stand.bytes && stand.bytes && holds_programs_content(*stand.bytes) &&
                               is_tracked_by_git(root, relative_of(root, stand.path)).value_or(false);
        // A write that changed only the file's bits (a token file made private again) must still
        // move on the bits the program left, or a `chmod` of the developer's would read as its own.
        const bool bits_moved = stand.bytes && *now == stand.bytes && file_bits_inside_root(root, stand.path) != stand.bits;
        if (*now == stand.bytes && !committed && !bits_moved) continue;
        if (!index) {
            store = store_folder(project_id);
            if (!store || !make_store(*store, warnings)) return;
            index = read_index(root, *store, warnings);
        }
        const std::string relative = relative_of(root, stand.path);
        const std::optional<Kept> kept = kept_of(*index, relative);
        if ((committed && kept) || (bits_moved && !committed && !kept)) continue;
        // The developer put their own bytes back (a `git checkout` of the file): the file is their
        // original again, and the copy kept for it still stands. So it does for a file that went
        // while connected (a `git clean -fdX` takes every ignored agent file): what was theirs is
        // the copy, and the program's write now is no edit of theirs.
        const bool restored = kept && kept->copy &&
                              (stand.bytes ? copy_holds(*store, relative, *stand.bytes) : stand.swept);
        json& entry = (*index)["files"][relative];
        // What stood before is the developer's when the program never wrote the file; when it is
        // exactly what the program left there last time, the copy kept then still stands for it;
        // otherwise the developer changed the file with the program's entries in it, and no copy
        // of that may ever come back.
        if (!restored && (!kept || kept->left != digest_of(stand.bytes))) {
            const bool theirs_alone = !kept && stand.bytes;
            if (theirs_alone) {
                if (auto copied = write_file_with_bits(*store, copy_path(*store, relative), *stand.bytes, kPrivateBits);
                    !copied) {
                    warnings.push_back(fmt::format("could not keep the developer's original of {}: {}",
                                                   stand.path.string(), copied.error().display()));
                    index->at("files").erase(relative);
                    changed = true;
                    continue;
                }
            }
            const bool layout = !theirs_alone && kept && (kept->copy || kept->layout);
            if (!theirs_alone && !layout) (void)remove_file_inside_root(*store, copy_path(*store, relative));
            entry = json{{"copy", theirs_alone}, {"bits", static_cast<std::uint64_t>(kept ? kept->bits : stand.bits)}};
            if (layout) entry["layout"] = true;
            if (kept ? kept->made : (!stand.bytes && !stand.swept)) {
                entry["made"] = true;
                json folders = json::array();
                if (kept) {
                    for (const std::string& folder : kept->folders) folders.push_back(folder);
                } else {
                    for (const std::string& folder : stand.absent_folders) {
                        std::error_code ec;
                        if (fs::is_directory(fs::symlink_status(root / folder, ec))) folders.push_back(folder);
                    }
                }
                if (!folders.empty()) entry["folders"] = std::move(folders);
            }
        }
        // Bits the developer set since the program's last write (a `chmod` while connected) are theirs:
        // the file goes back with them, whatever this write leaves.
        if (kept && kept->left_bits && stand.bytes && stand.bits != *kept->left_bits && kept->left == digest_of(stand.bytes)) {
            entry["bits"] = static_cast<std::uint64_t>(stand.bits);
        }
        entry["left"] = digest_of(*now);
        if (auto bits = file_bits_inside_root(root, stand.path)) entry["left_bits"] = static_cast<std::uint64_t>(*bits);
        changed = true;
    }
    if (changed) (void)store_index(*store, *index, warnings);
}

void give_back_originals(const fs::path& root, const std::string& project_id, const std::vector<FileStand>& before,
                         const std::function<bool(const fs::path&)>& still_used, std::vector<fs::path>& given_back,
                         std::vector<std::string>& warnings) {
    const std::optional<fs::path> store = store_folder(project_id);
    if (!store) return;
    json index = read_index(root, *store, warnings);
    if (index["files"].empty()) return;
    bool changed = false;
    std::vector<std::string> made_folders;
    for (const FileStand& stand : before) {
        const std::string relative = relative_of(root, stand.path);
        const std::optional<Kept> kept = kept_of(index, relative);
        if (!kept) continue;
        auto now = read_file_inside_root(root, stand.path);
        if (now && !*now && kept->made && !kept->copy && !still_used(stand.path)) {
            // A file the program made, gone (its disconnect removed it, or a clean of the ignored
            // files took it): nothing of it is left to give back but the folders made for it.
            made_folders.insert(made_folders.end(), kept->folders.begin(), kept->folders.end());
            forget(*store, index, relative);
            changed = true;
            continue;
        }
        if (!now) {
            // A link the developer put in its place is theirs (the program never writes through
            // one): the copy of what stood before must not re-lay a later file there.
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(stand.path, ec)) && !still_used(stand.path)) {
                forget(*store, index, relative);
                changed = true;
            }
            continue;
        }
        // A file gone while connected (a clean of the ignored files) is no edit of the developer's:
        // their original comes back.
        const bool went = !stand.bytes && kept->copy && stand.swept;
        const bool untouched = kept->left == digest_of(stand.bytes) || went;
        changed = true;
        if (still_used(stand.path)) {
            // Another agent's entries stay in the file. One the developer changed meanwhile has
            // nothing to give back any more, but stays noted, so that a later write of the program
            // does not take what it holds now (entries of the program's among it) for theirs.
            json& entry = index["files"][relative];
            if (!untouched && kept->copy) {
                entry["copy"] = false;
                entry["layout"] = true;
            }
            entry["left"] = digest_of(*now);
            continue;
        }
        if (untouched && kept->copy) {
            auto original = read_file_inside_root(*store, copy_path(*store, relative));
            // An original that already held the program's content (the team committed it) is what
            // the file was before the connect, and so what the disconnect leaves.
            const bool committed = original && *original && *now && holds_programs_content(**original) &&
                                   is_tracked_by_git(root, relative).value_or(false);
            const bool as_original = original && *original &&
                                     (committed || reads_as_original(*now, **original) || (went && !*now));
            if (!as_original && original && *original && *now) {
                // Something the developer had the program put in (a project hook) is still there:
                // the copy waits for it to go.
                index["files"][relative]["left"] = digest_of(*now);
                continue;
            }
            if (as_original) {
                // A mode the developer set while connected (a `chmod 600`) is theirs and stays.
                const bool mode_changed = stand.bytes && kept->left_bits && stand.bits != *kept->left_bits;
                const mode_t bits = mode_changed ? stand.bits : kept->bits;
                // A file an agent wrote meanwhile holds more than the original now, and stays so.
                auto written = write_file_with_bits_if_unchanged(root, stand.path, *now, **original, bits);
                if (written && *written) {
                    given_back.push_back(stand.path);
                } else if (!written) {
                    warnings.push_back(fmt::format("could not give {} back as it was: {}", stand.path.string(),
                                                   written.error().display()));
                }
            }
        } else if (untouched && kept->made && *now && holds_only_the_making(relative, **now)) {
            // A file the program made and the developer never touched, emptied by this disconnect:
            // the program's making goes, as the note in the project would have said, and the
            // folder it made for the file when nothing else is left in it.
            if (auto removed = remove_file_inside_root(root, stand.path); !removed) {
                warnings.push_back(fmt::format("could not remove {}, which Kestrune made: {}", stand.path.string(),
                                               removed.error().display()));
            } else {
                remove_empty_parent_inside_root(root, stand.path);
                made_folders.insert(made_folders.end(), kept->folders.begin(), kept->folders.end());
            }
        } else if ((!untouched || kept->layout) && *now != stand.bytes) {
            // Only a file this disconnect rewrote gets the developer's layout back: one it found
            // holding nothing of the program's (the developer replaced it with their own) stays
            // byte for byte as they left it.
            give_layout_back(root, *store, stand.path, relative, stand.bytes, warnings);
        }
        forget(*store, index, relative);
    }
    if (changed) (void)store_index(*store, index, warnings);
    // Deepest first, so that a folder is looked at after the folders inside it went; one still
    // holding anything stays.
    std::sort(made_folders.begin(), made_folders.end(), [](const std::string& a, const std::string& b) {
        const auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
        return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
    });
    made_folders.erase(std::unique(made_folders.begin(), made_folders.end()), made_folders.end());
    for (const std::string& folder : made_folders) remove_empty_parent_inside_root(root, root / folder / "entry");
}

bool original_kept(const fs::path& root, const std::string& project_id, const fs::path& path) {
    const std::optional<fs::path> store = store_folder(project_id);
    if (!store) return false;
    return kept_of(read_index(*store), relative_of(root, path)).has_value();
}

bool edited_since_programs_write(const fs::path& root, const std::string& project_id, const fs::path& path) {
    const std::optional<fs::path> store = store_folder(project_id);
    if (!store) return false;
    const std::optional<Kept> kept = kept_of(read_index(*store), relative_of(root, path));
    if (!kept) return false;
    auto now = read_file_inside_root(root, path);
    return now && *now && kept->left != digest_of(*now);
}

}  // namespace kestrune::integrations
