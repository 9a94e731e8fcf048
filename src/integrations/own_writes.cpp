#include "integrations/own_writes.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/poison_mutex.hpp"
#include "util/sha256.hpp"
#include "util/time.hpp"

namespace kestrune::integrations {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Files larger than this are never compared: the program writes none that large.
constexpr std::uintmax_t kComparedBytesLimit = 4 * 1024 * 1024;

struct Note {
    std::optional<std::string> digest;  // none: deleted
    Clock::time_point at;
    bool temporary = false;  // the program's whatever the file holds
    std::uint64_t order = 0;  // breaks ties of `at` in the age index
};

// The notes by path, and their paths in the order last written, so that the expired and the
// oldest are taken from the front instead of by a walk over every note at each write (a connect
// writes several files while the notes stand full).
struct Notes {
    std::map<std::string, Note> by_path;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::string> by_age;
    std::uint64_t written = 0;

    void forget_oldest() {
        by_path.erase(by_age.begin()->second);
        by_age.erase(by_age.begin());
    }
};

core::PoisonMutex<Notes>& notes() {
    // Never destroyed: a watcher's thread may still ask while the process runs its exit-time
    // destructors.
    static auto& kept = *new core::PoisonMutex<Notes>();
    return kept;
}

// The notes not yet taken for the record, in the order written.
core::PoisonMutex<std::vector<OwnWriteNote>>& unkept() {
    static auto& waiting = *new core::PoisonMutex<std::vector<OwnWriteNote>>();
    return waiting;
}

void wait_to_be_kept(OwnWriteNote note) {
    auto waiting = unkept().lock();
    if (!waiting) return;
    auto& list = **waiting;
    std::erase_if(list, [&](const OwnWriteNote& older) { return older.path == note.path; });
    if (list.size() >= kOwnWritesKept) list.erase(list.begin());
    list.push_back(std::move(note));
}

std::optional<std::string> digest_of_file(const fs::path& path) {
    std::error_code code;
    const auto status = fs::symlink_status(path, code);
    if (code || !fs::is_regular_file(status)) return std::nullopt;
    const auto size = fs::file_size(path, code);
    if (code || size > kComparedBytesLimit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return util::sha256_hex(bytes);
}

bool exists_at_all(const fs::path& path) {
    std::error_code code;
    const auto status = fs::symlink_status(path, code);
    return code ? status.type() != fs::file_type::not_found : fs::exists(status);
}

// `key`: the path's `own_write_key`, resolved once per write by the caller (each resolution walks
// the path's folders on disk).
void keep_note(const std::string& key, Note note) {
    auto kept = notes().lock();
    if (!kept) return;
    Notes& held = **kept;
    while (!held.by_age.empty() && note.at - held.by_age.begin()->first.first > kOwnWriteHold) held.forget_oldest();
    while (held.by_path.size() >= kOwnWritesKept && !held.by_path.contains(key)) held.forget_oldest();
    if (auto older = held.by_path.find(key); older != held.by_path.end()) {
        held.by_age.erase({older->second.at, older->second.order});
    }
    note.order = ++held.written;
    held.by_age.emplace(std::pair{note.at, note.order}, key);
    held.by_path.insert_or_assign(key, std::move(note));
}

}  // namespace

void note_own_write(const fs::path& path, std::optional<std::string_view> bytes) {
    std::optional<std::string> digest = bytes ? std::optional<std::string>(util::sha256_hex(*bytes)) : std::nullopt;
    const std::string key = own_write_key(path);
    wait_to_be_kept(OwnWriteNote{key, digest, util::time::now_rfc3339_millis()});
    keep_note(key, Note{std::move(digest), Clock::now()});
}

void note_own_temporary(const fs::path& path) { keep_note(own_write_key(path), Note{std::nullopt, Clock::now(), true}); }

bool is_as_own_write_left_it(const fs::path& path) {
    std::optional<Note> note;
    {
        auto kept = notes().lock();
        if (!kept) return false;
        auto found = (*kept)->by_path.find(own_write_key(path));
        if (found == (*kept)->by_path.end() || Clock::now() - found->second.at > kOwnWriteHold) return false;
        note = found->second;
    }
    if (note->temporary) return true;
    // The file is read outside the lock: a slow disk holds up no writer.
    return holds_as_noted(path, note->digest);
}

std::vector<OwnWriteNote> take_unkept_own_writes() {
    auto waiting = unkept().lock();
    if (!waiting) return {};
    return std::exchange(**waiting, {});
}

std::string own_write_key(const fs::path& path) {
    std::error_code code;
    const fs::path resolved = fs::weakly_canonical(path, code);
    return (code ? path.lexically_normal() : resolved).string();
}

bool holds_as_noted(const fs::path& path, const std::optional<std::string>& digest) {
    if (!digest) return !exists_at_all(path);
    const auto found = digest_of_file(path);
    return found && *found == *digest;
}

}  // namespace kestrune::integrations
