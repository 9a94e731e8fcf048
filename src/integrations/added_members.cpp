/*
 * Compares the JSON value a connect read with the one it wrote, keeps the difference on disk as
 * key paths per file, and uses those paths at a disconnect to take members, lines, files and
 * folders out again. New facts go in through `note`, which merges them into what is already noted,
 * and come back through `added_members`; both read the note file anew, so nothing is shared in
 * memory between calls. `absent_entries` has to run before the connect writes and
 * `note_made_entries` after it, because only both looks together show what was made.
 * `drop_added_members` changes just the value it is given, while `remove_made_and_left_empty`
 * works on the disk, files before folders.
 */
#include "integrations/added_members.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/agent_file_writer.hpp"
#include "integrations/agent_json_file.hpp"
#include "integrations/gitignore_entries.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using KeyPath = std::vector<std::string>;

constexpr std::string_view kNoteFile = kAddedMembersNote;
constexpr std::string_view kNoteFolder = ".kestrune";
// The name the program gives the files only it writes: `.cursor/rules/kestrune.md`, ….
constexpr std::string_view kProgramFileStem = "kestrune";
constexpr std::int64_t kNoteVersion = 1;

// The object members of a value, as a tree of keys; arrays and scalars are leaves.
struct KeyTree {
    // Keeps `{}` apart from a scalar or an array: all of them have no `members` here, but only an
    // object on both sides is compared further by `collect_added`.
    bool object = false;
    std::map<std::string, KeyTree> members;
};

// The recursion stops at whatever is not an object, so `{"hooks": {"Stop": [{"a": 1}]}}` gives
// `hooks` and `Stop` but never `a`: an object inside an array has no key path.
KeyTree tree_of(const json& value) {
    KeyTree tree;
    if (!value.is_object()) return tree;
    tree.object = true;
    for (const auto& [key, member] : value.items()) tree.members[key] = tree_of(member);
    return tree;
}

// A key that occurs twice among the ordered entries ends up once in the tree, with the members of
// its last occurrence, since the assignment replaces the earlier one.
KeyTree tree_of(const OrderedJson& value) {
    KeyTree tree;
    const OrderedJson::Object* entries = value.as_object();
    if (!entries) return tree;
    tree.object = true;
    for (const auto& entry : *entries) tree.members[entry.key] = tree_of(entry.value);
    return tree;
}

// Every object member of `tree`, shallowest first.
void collect_all(const KeyTree& tree, KeyPath& prefix, std::vector<KeyPath>& out) {
    // `prefix` is shared by the whole recursion: each key is pushed before its path is copied out
    // and popped after its members, so the caller gets `prefix` back as it was.
    for (const auto& [key, member] : tree.members) {
        prefix.push_back(key);
        out.push_back(prefix);
        collect_all(member, prefix, out);
        prefix.pop_back();
    }
}

// The members of `after` that `before` lacks, each new branch with everything in it: a member
// Kestrune added inside a container it added goes even when the developer has put their own next
// to it since.
void collect_added(const KeyTree& before, const KeyTree& after, KeyPath& prefix, std::vector<KeyPath>& out) {
    for (const auto& [key, member] : after.members) {
        prefix.push_back(key);
        const auto found = before.members.find(key);
        // With `{"hooks": {}}` before and `{"hooks": {"Stop": []}, "mcpServers": {"k": {}}}`
        // after, this gives `["hooks", "Stop"]`, `["mcpServers"]` and `["mcpServers", "k"]`;
        // `hooks` itself was there already and is not listed.
        if (found == before.members.end()) {
            out.push_back(prefix);
            collect_all(member, prefix, out);
        } else if (member.object && found->second.object) {
            // Only two objects are compared member by member. A key present on both sides whose
            // value or type changed is no addition, so it is not noted and a disconnect will not
            // remove it through the note.
            collect_added(found->second, member, prefix, out);
        }
        prefix.pop_back();
    }
}

AddedMembers added_between(const std::optional<KeyTree>& before, const KeyTree& after) {
    AddedMembers added;
    added.created_file = !before;
    KeyPath prefix;
    // A missing file is compared as an empty object, so that every member of `after` counts as
    // added. The `true` matters little at the root, whose flag is not looked at, but keeps the
    // tree a truthful object.
    collect_added(before.value_or(KeyTree{true, {}}), after, prefix, added.members);
    return added;
}

// The note as read: an object with an object `files`; a missing or unreadable note reads as empty.
json read_note(const fs::path& root) { return read_files_note(root, root / kNoteFile, kNoteVersion); }

IntegrationResult<void> write_note(const fs::path& root, const json& note) {
    // The note is the program's, never the repository's: its folder ignores itself first.
    if (auto ignored = keep_program_folder_out_of_git(root); !ignored) return std::unexpected(ignored.error());
    // Reached only once the folder is kept out of git; an error there returns first and leaves the
    // note on disk as it was.
    return write_file_atomic(root, root / kNoteFile, util::json::write(note, util::json::Style::Pretty) + "\n");
}

// The paths of an entry's `added` list that are lists of texts; anything else in it is passed over.
std::vector<KeyPath> noted_paths(const json& entry) {
    std::vector<KeyPath> paths;
    const auto list = entry.find("added");
    if (list == entry.end() || !list->is_array()) return paths;
    for (const json& item : *list) {
        // An empty path would name no member. Dropping it here is what lets `drop_added_members`
        // call `path.back()` on noted paths without a check of its own.
        if (!item.is_array() || item.empty()) continue;
        KeyPath path;
        for (const json& key : item) {
            if (!key.is_string()) break;
            path.push_back(key.get<std::string>());
        }
        // The inner loop stops at the first key that is not text, which leaves `path` short:
        // `["hooks", 3]` gives one key for two items and is dropped whole. Keeping the `["hooks"]`
        // part would name a different member, one that may not be the program's.
        if (path.size() == item.size()) paths.push_back(std::move(path));
    }
    return paths;
}

// Merges `added` into the entry for `relative`: paths are only appended and the created mark only
// goes from false to true, so repeated connects give the same note as one.
IntegrationResult<void> note(const fs::path& root, std::string_view relative, const AddedMembers& added) {
    // With nothing to add the note is not even read, so a connect that puts in no member does not
    // bring a note file into being.
    if (!added.created_file && added.members.empty()) return {};
    json note_value = read_note(root);
    json& files = note_value["files"];
    // On a value that is not const, `operator[]` inserts null for a missing key. The check below
    // turns that null, or an entry of some other type, into an object before its members are used.
    json& entry = files[std::string(relative)];
    if (!entry.is_object()) entry = json::object();
    std::vector<KeyPath> paths = noted_paths(entry);
    const bool was_created = entry.contains("created") && entry["created"].is_boolean() && entry["created"].get<bool>();
    bool changed = added.created_file && !was_created;
    for (const KeyPath& path : added.members) {
        // Keeps the list free of duplicates. `forget_added_line` depends on it, as it erases only
        // the first match.
        if (std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
        paths.push_back(path);
        changed = true;
    }
    // A start that adds nothing new leaves the note as it is.
    if (!changed) return {};
    // The old mark has to be carried over: the second connect finds the file the first one made
    // and arrives with `created_file` false, and `true || false` keeps the file known as made.
    entry["created"] = was_created || added.created_file;
    entry["added"] = paths;
    return write_note(root, note_value);
}

// By the time the note is written the agent's file already has its new content, so a failure is
// added to `warnings` instead of being returned as an error.
void note_or_warn(const fs::path& root, std::string_view relative, const AddedMembers& added,
                  std::vector<std::string>& warnings) {
    if (auto noted = note(root, relative, added); !noted) {
        warnings.push_back(fmt::format("could not note what Kestrune added to {}: {}", (root / relative).string(),
                                       noted.error().display()));
    }
}

// Deepest first, so that a member is looked at after what Kestrune added inside it went.
std::vector<KeyPath> deepest_first(std::vector<KeyPath> paths) {
    // The length of a path is its depth: `["hooks", "Stop"]` with 2 keys comes before `["hooks"]`
    // with 1. Paths of equal length keep the order they were noted in.
    std::stable_sort(paths.begin(), paths.end(), [](const KeyPath& a, const KeyPath& b) { return a.size() > b.size(); });
    return paths;
}

bool is_container(const json& value) { return value.is_object() || value.is_array(); }
bool is_container(const OrderedJson& value) { return value.as_object() || value.as_array(); }

// `holds_nothing` is only asked about containers: a noted scalar may go whatever its value, while
// an object or array has to be empty at every depth.
bool may_go(const json& member) { return !is_container(member) || holds_nothing(member); }
bool may_go(const OrderedJson& member) { return !is_container(member) || holds_nothing(member); }

// The ordered entries can repeat a key. Callers go on only at exactly 1, as 0 means the member is
// gone and 2 or more leaves open which of them was noted.
std::size_t count_key(const OrderedJson::Object& entries, std::string_view key) {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const OrderedJson::Entry& entry) { return entry.key == key; }));
}

// A case-sensitive search of the whole text, so a lowercase `kestrune` anywhere counts, be it in a
// command, a path or a comment, and `Kestrune` alone does not.
bool mentions_program(std::string_view text) { return text.find("kestrune") != std::string_view::npos; }

// Whether one of the agent's files below `folder` still holds something of the program's.
bool holds_program_file(const fs::path& root, const fs::path& folder, const std::vector<fs::path>& files) {
    for (const fs::path& file : files) {
        const fs::path relative = file.lexically_relative(root);
        // Compares whole names and not characters, so `.cursor/rules` is not taken as a prefix of
        // `.cursor/rules-old/a.md`. The file lies below `folder` only when all names of `folder`
        // were matched.
        const auto [end, inner] = std::mismatch(folder.begin(), folder.end(), relative.begin(), relative.end());
        if (end != folder.end()) continue;
        auto text = read_file_inside_root(root, file);
        if (text && *text && mentions_program(**text)) return true;
    }
    return false;
}

}  // namespace

void note_added_members(const fs::path& root, std::string_view relative, const json* before, const json& after,
                        std::vector<std::string>& warnings) {
    note_or_warn(root, relative,
                 added_between(before ? std::optional<KeyTree>(tree_of(*before)) : std::nullopt, tree_of(after)), warnings);
}

// Goes through the same tree as the other overload, so the order of members, which this form
// keeps, plays no part in what counts as added.
void note_added_members(const fs::path& root, std::string_view relative, const OrderedJson* before,
                        const OrderedJson& after, std::vector<std::string>& warnings) {
    note_or_warn(root, relative,
                 added_between(before ? std::optional<KeyTree>(tree_of(*before)) : std::nullopt, tree_of(after)), warnings);
}

IntegrationResult<void> note_created_file(const fs::path& root, std::string_view relative) {
    return note(root, relative, AddedMembers{true, {}});
}

IntegrationResult<void> note_added_line(const fs::path& root, std::string_view relative, std::string_view line) {
    // The line is one key and is not split at its slashes: `.cursor/mcp.json` is noted as
    // `[".cursor/mcp.json"]`.
    return note(root, relative, AddedMembers{false, {{std::string(line)}}});
}

// Compares the full text without trimming, so the caller has to pass the line just as it was given
// to `note_added_line`.
bool line_was_added(const fs::path& root, std::string_view relative, std::string_view line) {
    const AddedMembers added = added_members(root, relative);
    const KeyPath path{std::string(line)};
    return std::find(added.members.begin(), added.members.end(), path) != added.members.end();
}

void forget_added_line(const fs::path& root, std::string_view relative, std::string_view line) {
    json note_value = read_note(root);
    json& files = note_value["files"];
    const auto entry = files.find(std::string(relative));
    if (entry == files.end() || !entry->is_object()) return;
    std::vector<KeyPath> paths = noted_paths(*entry);
    const auto found = std::find(paths.begin(), paths.end(), KeyPath{std::string(line)});
    // A line that was not noted changes nothing on disk, so forgetting the same line twice does no
    // harm.
    if (found == paths.end()) return;
    paths.erase(found);
    const bool created = entry->contains("created") && (*entry)["created"].is_boolean() && (*entry)["created"].get<bool>();
    // The entry has to outlive its last line when the program made the file, or the mark that lets
    // an empty file be deleted later would be lost with it.
    if (!paths.empty() || created) {
        (*entry)["added"] = paths;
        (void)write_note(root, note_value);
        return;
    }
    // Starts again from the note on disk; the copy changed above is dropped unwritten, since the
    // whole entry goes.
    forget_added_members(root, relative);
}

AddedMembers added_members(const fs::path& root, std::string_view relative) {
    const json note_value = read_note(root);
    // The const `operator[]` does not insert and must not be given a missing key, so this relies
    // on `read_note` returning an object that has `files` even when there is no note.
    const json& files = note_value["files"];
    const auto entry = files.find(std::string(relative));
    if (entry == files.end() || !entry->is_object()) return {};
    AddedMembers added;
    const auto created = entry->find("created");
    // The type is tested before `get<bool>()`, which throws on any other type; a hand-edited
    // `"created": "yes"` simply reads as not created.
    added.created_file = created != entry->end() && created->is_boolean() && created->get<bool>();
    added.members = noted_paths(*entry);
    return added;
}

// Parses the file itself instead of calling `read_note`, whose empty result for a missing note
// would look the same as a note with no files in it.
bool added_members_noted(const fs::path& root) {
    auto text = read_file_inside_root(root, root / kNoteFile);
    if (!text || !*text) return false;
    auto value = util::json::parse(**text);
    return value && value->is_object() && value->contains("files") && (*value)["files"].is_object();
}

bool drop_added_members(json& value, const AddedMembers& added) {
    bool dropped = false;
    for (const KeyPath& path : deepest_first(added.members)) {
        json* parent = &value;
        // Walks to the object that holds the last key: one step for `["hooks", "Stop"]`, none for
        // `["hooks"]`, whose holder is the root. Each path needs at least one key because of
        // `path.back()` below.
        for (std::size_t i = 0; parent && i + 1 < path.size(); ++i) {
            // The developer may have changed the shape since. A step into something that is not an
            // object gives `end()`, which makes `parent` null and skips the path.
            const auto next = parent->is_object() ? parent->find(path[i]) : parent->end();
            parent = next == parent->end() ? nullptr : &*next;
        }
        if (!parent || !parent->is_object()) continue;
        const auto member = parent->find(path.back());
        // Depends on the order of the loop: once an empty `["hooks", "Stop"]` went, `hooks` is
        // empty too and goes in the same pass. With an entry of the developer's beside it, `hooks`
        // still holds something and stays.
        if (member == parent->end() || !may_go(*member)) continue;
        parent->erase(member);
        dropped = true;
    }
    return dropped;
}

bool drop_added_members(OrderedJson& value, const AddedMembers& added) {
    bool dropped = false;
    for (const KeyPath& path : deepest_first(added.members)) {
        OrderedJson* parent = &value;
        for (std::size_t i = 0; parent && i + 1 < path.size(); ++i) {
            OrderedJson::Object* entries = parent->as_object();
            // A repeated key on the way cannot be told apart: nothing below it is touched.
            parent = entries && count_key(*entries, path[i]) == 1 ? object_get_last(*entries, path[i]) : nullptr;
        }
        OrderedJson::Object* entries = parent ? parent->as_object() : nullptr;
        // Covers both a member that is gone (0) and a repeated key (2 or more). Past this line
        // `object_get_last` has exactly one entry to find.
        if (!entries || count_key(*entries, path.back()) != 1) continue;
        const OrderedJson* member = object_get_last(*entries, path.back());
        if (!may_go(*member)) continue;
        // The count was 1, so removing every entry with this key removes just the one that was
        // checked.
        object_remove_all(*entries, path.back());
        dropped = true;
    }
    return dropped;
}

// `all_of` is true for an empty range, which makes `{}` and `[]` hold nothing, and so `{"a": [{},
// null]}` as well. Any other scalar holds something, even `0`, `false` or `""`.
bool holds_nothing(const OrderedJson& value) {
    if (value.is_null()) return true;
    if (const OrderedJson::Array* items = value.as_array()) {
        return std::all_of(items->begin(), items->end(), [](const OrderedJson& item) { return holds_nothing(item); });
    }
    if (const OrderedJson::Object* entries = value.as_object()) {
        return std::all_of(entries->begin(), entries->end(),
                           [](const OrderedJson::Entry& entry) { return holds_nothing(entry.value); });
    }
    return false;
}

void forget_unreadable_note(const fs::path& root) {
    auto text = read_file_inside_root(root, root / kNoteFile);
    if (!text || !*text || added_members_noted(root)) return;
    (void)remove_file_inside_root(root, root / kNoteFile);
}

void forget_added_members(const fs::path& root, std::string_view relative) {
    auto text = read_file_inside_root(root, root / kNoteFile);
    if (!text || !*text) return;
    json note_value = read_note(root);
    // `erase` by key returns how many entries went. At 0 there is nothing to write back, which
    // also covers an unreadable note, since `read_note` gives that as empty.
    if (note_value["files"].erase(std::string(relative)) == 0) return;
    if (!note_value["files"].empty()) {
        (void)write_note(root, note_value);
        return;
    }
    // Nothing is noted any more: the note goes, and the folder it made when nothing else is there.
    (void)remove_file_inside_root(root, root / kNoteFile);
    // Has to follow the removal of the note, because the folder cannot be empty while the note is
    // in it.
    remove_empty_parent_inside_root(root, root / kNoteFile);
}

AbsentEntries absent_entries(const fs::path& root, const std::vector<fs::path>& files) {
    AbsentEntries absent;
    const auto missing = [](const fs::path& path) {
        std::error_code ec;
        // Looks at the entry itself and not at a link's target, so a dangling link counts as
        // present and is not taken for something the connect made.
        return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
    };
    for (const fs::path& file : files) {
        const fs::path relative = file.lexically_relative(root);
        // Leaves out the root itself, paths that lead out of it and the note's own folder. The
        // test for an empty path comes first, as `begin()` must not be read otherwise.
        if (relative.empty() || *relative.begin() == ".." || *relative.begin() == kNoteFolder) continue;
        if (missing(file)) absent.files.push_back(relative.generic_string());
        fs::path folder;
        // Stops before the last name, which is the file: `.cursor/rules/a.md` checks `.cursor/`
        // and then `.cursor/rules/`.
        for (auto name = relative.begin(); std::next(name) != relative.end(); ++name) {
            folder /= *name;
            if (missing(root / folder)) absent.folders.push_back(folder.generic_string() + "/");
        }
    }
    std::sort(absent.files.begin(), absent.files.end());
    absent.files.erase(std::unique(absent.files.begin(), absent.files.end()), absent.files.end());
    std::sort(absent.folders.begin(), absent.folders.end());
    // Files in the same folder list it once each; `unique` drops only neighbours, so the sort has
    // to come first.
    absent.folders.erase(std::unique(absent.folders.begin(), absent.folders.end()), absent.folders.end());
    return absent;
}

void note_made_entries(const fs::path& root, const AbsentEntries& absent, std::vector<std::string>& warnings) {
    std::vector<std::string> made;
    for (const std::string& file : absent.files) {
        // Being absent before is not enough: the entry must now be a plain file. One the connect
        // did not write after all, or a link, is not noted.
        if (fs::is_regular_file(fs::symlink_status(root / file))) made.push_back(file);
    }
    for (const std::string& folder : absent.folders) {
        if (fs::is_directory(fs::symlink_status(root / folder))) made.push_back(folder);
    }
    for (const std::string& entry : made) note_or_warn(root, entry, AddedMembers{true, {}}, warnings);
}

void remove_made_and_left_empty(const fs::path& root, const std::vector<fs::path>& files,
                                std::vector<std::string>& warnings) {
    std::vector<fs::path> folders;
    // Without the note (a clean of the ignored files or the developer took it), a file named as the
    // program's own is still known to be the program's making.
    const bool note_lost = !added_members_noted(root);
    for (const fs::path& file : files) {
        const fs::path relative = file.lexically_relative(root);
        if (relative.empty() || *relative.begin() == ".." || *relative.begin() == kNoteFolder) continue;
        // Collects the folders before any test can skip the file, so folders are considered even
        // when the file itself stays. `.cursor/rules/a.md` gives `.cursor/rules` and `.cursor`;
        // the path is relative, so the climb ends at an empty one.
        for (fs::path folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            folders.push_back(folder);
        }
        const std::string name = relative.generic_string();
        const bool named_as_programs = relative.stem() == kProgramFileStem;
        if (!added_members(root, name).created_file && !(note_lost && named_as_programs)) continue;
        auto text = read_file_inside_root(root, file);
        // A file that cannot be read is neither deleted nor forgotten, since its content is not
        // known.
        if (!text) continue;
        if (*text) {
            auto value = parse_agent_json(**text);
            // Blank text is tested by itself, so it counts as empty without having to parse as
            // JSON.
            const bool empty = util::text::trim_ascii(**text).empty() || (value && holds_nothing(*value));
            if (!empty) {
                // The developer replaced what the program made with their own file: it is theirs
                // now, and nothing of it is the program's to note any longer.
                if (!mentions_program(**text)) forget_added_members(root, name);
                continue;
            }
            if (auto removed = remove_file_inside_root(root, file); !removed) {
                warnings.push_back(fmt::format("could not remove {}: {}", file.string(), removed.error().display()));
                // Skips the forgetting below, so the file is still known as made when a later
                // disconnect tries again.
                continue;
            }
        }
        // Reached when the file was deleted just now or was already missing.
        forget_added_members(root, name);
    }
    // Deepest first, so that a folder is looked at after the folders inside it went.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
        // Depth is the number of names, not of characters. The second criterion, `a < b`, puts
        // equal paths side by side, which `unique` needs.
        return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const fs::path& folder : folders) {
        const std::string name = folder.generic_string() + "/";
        // Folders are noted with a final "/", so the name needs it to match. With the note lost no
        // folder is marked as made, and all of them stay.
        if (!added_members(root, name).created_file) continue;
        // The folder is the one that would hold a file inside it.
        remove_empty_parent_inside_root(root, root / folder / "entry");
        std::error_code ec;
        // A folder still holding the developer's files (none of the program's) is theirs now.
        const bool gone = !fs::exists(fs::symlink_status(root / folder, ec));
        // The mark is kept while the folder stays and one of `files` below it still mentions the
        // program, so that a later pass can still remove the folder.
        if (gone || !holds_program_file(root, folder, files)) forget_added_members(root, name);
    }
}

}  // namespace kestrune::integrations
