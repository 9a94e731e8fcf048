#include "integrations/connected_folder.hpp"

#include <cerrno>
#include <mutex>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "integrations/agent_file_writer.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/sha256.hpp"

namespace kestrune::integrations {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kNotesFolder = "connected-folders";
constexpr std::int64_t kNoteVersion = 1;
constexpr mode_t kPrivateFolderBits = 0700;
constexpr mode_t kPrivateBits = 0600;
constexpr std::size_t kNoteNameChars = 32;

std::mutex home_mutex;
std::optional<fs::path> notes_home;

std::optional<fs::path> notes_folder() {
    std::lock_guard held(home_mutex);
    if (!notes_home) return std::nullopt;
    return *notes_home / kNotesFolder;
}

fs::path note_path(const fs::path& folder, const std::string& project_id) {
    return folder / fmt::format("{}.json", util::sha256_hex(project_id).substr(0, kNoteNameChars));
}

struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

std::optional<Identity> identity_of(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

void set_connected_folders_home(fs::path data_folder) {
    std::lock_guard held(home_mutex);
    notes_home = std::move(data_folder);
}

void note_connected_folder(const std::string& project_id, const fs::path& root, std::vector<std::string>& warnings) {
    const auto folder = notes_folder();
    const auto identity = identity_of(root);
    if (!folder || !identity) return;
    if (::mkdir(folder->c_str(), kPrivateFolderBits) != 0 && errno != EEXIST) {
        warnings.push_back(fmt::format("could not note which folder the agents are connected in: {}", folder->string()));
        return;
    }
    const json note = {{"device", identity->device}, {"inode", identity->inode}, {"path", root.string()},
                       {"version", kNoteVersion}};
    const std::string text = util::json::write(note, util::json::Style::Pretty) + "\n";
    if (auto written = write_file_with_bits(*folder, note_path(*folder, project_id), text, kPrivateBits); !written) {
        warnings.push_back(fmt::format("could not note which folder the agents are connected in: {}",
                                       written.error().display()));
    }
}

namespace {

struct ConnectedFolderNote {
    Identity identity;
    fs::path path;
};

std::optional<ConnectedFolderNote> read_connected_folder_note(const std::string& project_id) {
    const auto notes = notes_folder();
    if (!notes) return std::nullopt;
    auto text = read_file_inside_root(*notes, note_path(*notes, project_id));
    if (!text || !*text) return std::nullopt;
    auto parsed = util::json::parse(**text);
    if (!parsed) return std::nullopt;
    const json& note = *parsed;
    if (!note.is_object() || !note.contains("device") || !note["device"].is_number_unsigned() ||
        !note.contains("inode") || !note["inode"].is_number_unsigned()) {
        return std::nullopt;
    }
    ConnectedFolderNote read{{note["device"].get<std::uint64_t>(), note["inode"].get<std::uint64_t>()}, {}};
    if (note.contains("path") && note["path"].is_string()) read.path = note["path"].get<std::string>();
    return read;
}

bool is_noted_folder(const std::optional<Identity>& identity, const Identity& noted) {
    return identity && identity->device == noted.device && identity->inode == noted.inode;
}

}  // namespace

bool is_other_than_connected_folder(const std::string& project_id, const fs::path& folder) {
    const auto note = read_connected_folder_note(project_id);
    return note && !is_noted_folder(identity_of(folder), note->identity);
}

std::optional<fs::path> connected_folder_left_behind(const std::string& project_id, const fs::path& folder) {
    const auto note = read_connected_folder_note(project_id);
    if (!note || note->path.empty() || note->path.lexically_normal() == folder.lexically_normal()) return std::nullopt;
    if (!is_noted_folder(identity_of(note->path), note->identity)) return std::nullopt;
    return note->path;
}

bool has_connected_folder(const std::string& project_id) { return read_connected_folder_note(project_id).has_value(); }

std::optional<fs::path> moved_connected_folder(const std::string& project_id, const fs::path& inside) {
    const auto note = read_connected_folder_note(project_id);
    if (!note || !inside.is_absolute() || is_noted_folder(identity_of(note->path), note->identity)) return std::nullopt;
    for (fs::path folder = inside.lexically_normal();; folder = folder.parent_path()) {
        if (is_noted_folder(identity_of(folder), note->identity)) return folder;
        if (folder == folder.parent_path()) return std::nullopt;
    }
}

void forget_connected_folder(const std::string& project_id) {
    const auto notes = notes_folder();
    if (!notes) return;
    (void)remove_file_inside_root(*notes, note_path(*notes, project_id));
    std::error_code ec;
    fs::remove(*notes, ec);  // only when empty
}

}  // namespace kestrune::integrations
