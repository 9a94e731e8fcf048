#include "platform/watcher.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/text.hpp"

namespace kestrune::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;
// A lone file's folder: what can happen to the file by name (editors replace it by a rename).
constexpr std::uint32_t kLoneFileMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DONT_FOLLOW |
                                        IN_ONLYDIR | IN_EXCL_UNLINK;
// What the root's own watch reports when the root stops being there.
constexpr std::uint32_t kRootLostMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// How long a move out waits for its move in when a read ended between the two. The kernel queues
// the two one after the other, and on a loaded machine the renaming process can be held up between
// them for many milliseconds: a `sed -i` temporary file whose move in came only in the next poll
// was reported removed, and its rename onto the file lost.
constexpr std::chrono::milliseconds kMovePairWait{250};
// Bounded, so that a steady stream of changes cannot hold a poll open.
constexpr int kMovePairRounds = 8;
constexpr std::size_t kReadBufferBytes = 256 * 1024;
// How long a scanned entry waits for the kernel's own report of it (which is then dropped).
constexpr std::chrono::seconds kSynthesizedMemory{2};
// After a kernel queue overflow the whole tree is walked again for folders made meanwhile; under a
// flood of changes the queue overflows again and again, and one walk per interval serves them all.
constexpr std::chrono::seconds kRewalkInterval{1};

std::string error_text(int err) { return std::strerror(err); }

std::string join_rel(const std::string& dir, std::string_view name) {
    return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

bool is_under(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

}  // namespace

std::optional<std::uint64_t> max_user_watches() {
    std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
    std::uint64_t value = 0;
    if (in >> value) return value;
    return std::nullopt;
}

struct TreeWatcher::Impl {
    int fd = -1;
    fs::path root;
    TreeWatchOptions options;
    std::unordered_map<int, std::string> wd_to_rel;
    std::unordered_map<std::string, int> rel_to_wd;
    bool limit_reported = false;
    std::optional<std::uint64_t> limit_to_report;
    std::optional<std::uint64_t> initial_limit;
    // A move out waiting for its move in: the index of its (provisional remove) event and its path.
    struct PendingMove {
        std::size_t event_index;
        std::string rel;
        bool is_dir;
    };
    std::unordered_map<std::uint32_t, PendingMove> pending_moves;
    // Entries reported by the scan of a new folder. The kernel may also report them, when they
    // were made after the folder's watch was added: that second create is the same change.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> synthesized;
    // The root's own watch; -1 while the root is gone.
    int root_wd = -1;
    // Watches of lone files' folders: the folder (relative) and the one name reported from it.
    struct LoneWatch {
        std::string folder;
        std::string name;
    };
    std::unordered_map<int, LoneWatch> lone_watches;
    // When the buffer being handled was read; every event made from it carries this time.
    std::chrono::system_clock::time_point read_at{};
    // When the kernel's queue was last seen empty (a read that found nothing, a wait that timed
    // out), from the watch's start on; the events read since happened after it.
    std::chrono::system_clock::time_point queue_empty_at = std::chrono::system_clock::now();
    // `queue_empty_at` as it was when the buffer being handled was read.
    std::chrono::system_clock::time_point queued_after{};
    // A walk for the folders made while events were lost, due since an overflow; the last one.
    bool rewalk_due = false;
    std::chrono::steady_clock::time_point last_rewalk{};
    std::vector<char> buffer = std::vector<char>(kReadBufferBytes);

    ~Impl() {
        if (fd >= 0) ::close(fd);
    }

    fs::path absolute(const std::string& rel) const { return rel.empty() ? root : root / rel; }
    FsEvent event(FsEventKind kind, const std::string& rel, bool is_dir) const {
        return {kind, {absolute(rel)}, is_dir, read_at, queued_after};
    }
    bool skipped(const std::string& rel) const { return !rel.empty() && options.skip_dir && options.skip_dir(rel); }

    // Adds (or refreshes) the watch of one folder; false when it could not be added.
    bool add_watch(const std::string& rel, int* error = nullptr) {
        const int wd = ::inotify_add_watch(fd, absolute(rel).c_str(), kWatchMask);
        if (wd < 0) {
            if (error) *error = errno;
            if (errno == ENOSPC && !limit_reported) {
                limit_reported = true;
                limit_to_report = max_user_watches().value_or(0);
            }
            return false;
        }
        if (auto old = wd_to_rel.find(wd); old != wd_to_rel.end() && old->second != rel) rel_to_wd.erase(old->second);
        wd_to_rel[wd] = rel;
        rel_to_wd[rel] = wd;
        return true;
    }

    // Watches `rel` and every folder below it. With `created`, a create event is added for every
    // entry found inside (the entries that appeared before their folder was watched).
    void watch_tree(const std::string& rel, std::vector<FsEvent>* created) {
        if (!add_watch(rel) && rel_to_wd.find(rel) == rel_to_wd.end()) return;
        const int dir_fd = ::open(absolute(rel).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir_fd < 0) return;
        DIR* dir = ::fdopendir(dir_fd);
        if (dir == nullptr) {
            ::close(dir_fd);
            return;
        }
        std::vector<std::string> folders;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool is_dir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                is_dir = S_ISDIR(st.st_mode);
            }
            const std::string child = join_rel(rel, name);
            if (is_dir && skipped(child)) continue;
            if (created) {
                created->push_back(event(FsEventKind::Create, child, is_dir));
                synthesized[child] = std::chrono::steady_clock::now();
            }
            if (is_dir) folders.push_back(child);
        }
        ::closedir(dir);
        for (const auto& folder : folders) watch_tree(folder, created);
    }

    // Drops the watches of `rel` and everything below it (a folder that left the tree).
    void forget_tree(const std::string& rel) {
        for (auto it = rel_to_wd.begin(); it != rel_to_wd.end();) {
            if (is_under(it->first, rel)) {
                ::inotify_rm_watch(fd, it->second);
                wd_to_rel.erase(it->second);
                it = rel_to_wd.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A folder moved inside the tree keeps its watches (they follow the inode); only names change.
    void rename_tree(const std::string& from, const std::string& to) {
        std::vector<std::pair<std::string, int>> moved;
        for (auto it = rel_to_wd.begin(); it != rel_to_wd.end();) {
            if (is_under(it->first, from)) {
                moved.emplace_back(to + it->first.substr(from.size()), it->second);
                it = rel_to_wd.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [rel, wd] : moved) {
            wd_to_rel[wd] = rel;
            rel_to_wd[rel] = wd;
        }
    }

    // Watches the folder of each lone file that the tree itself does not cover.
    void watch_lone_files() {
        for (const auto& rel : options.lone_files) {
            const auto slash = rel.rfind('/');
            if (slash == std::string::npos) continue;  // a file of the root is watched with the root
            LoneWatch lone{rel.substr(0, slash), rel.substr(slash + 1)};
            if (rel_to_wd.contains(lone.folder)) continue;
            const int wd = ::inotify_add_watch(fd, absolute(lone.folder).c_str(), kLoneFileMask);
            if (wd < 0 || wd_to_rel.contains(wd)) continue;  // missing, or the same folder as a tree watch
            lone_watches[wd] = std::move(lone);
        }
    }

    // A lone file's folder reported something: only the file's own name counts.
    void handle_lone(const inotify_event& ev, const LoneWatch& lone, TreeWatchPoll& out) {
        if (ev.len == 0 || std::string_view(ev.name, ::strnlen(ev.name, ev.len)) != lone.name) return;
        const std::string rel = join_rel(lone.folder, lone.name);
        if (ev.mask & (IN_CREATE | IN_MOVED_TO)) out.events.push_back(event(FsEventKind::Create, rel, false));
        else if (ev.mask & IN_MODIFY) out.events.push_back(event(FsEventKind::ModifyData, rel, false));
        else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) out.events.push_back(event(FsEventKind::Remove, rel, false));
    }

    // The root went away: every watch is dropped (a moved root's watches would name the wrong
    // paths) until `rewatch` finds it back.
    void lose_root(TreeWatchPoll& out) {
        out.root_gone = true;
        for (const auto& [wd, rel] : wd_to_rel) ::inotify_rm_watch(fd, wd);
        for (const auto& [wd, lone] : lone_watches) ::inotify_rm_watch(fd, wd);
        wd_to_rel.clear();
        rel_to_wd.clear();
        lone_watches.clear();
        pending_moves.clear();
        synthesized.clear();
        root_wd = -1;
    }

    bool watch_root(int* error) {
        if (!add_watch("", error)) return false;
        root_wd = rel_to_wd[""];
        rewalk_due = false;
        watch_tree("", nullptr);
        watch_lone_files();
        return true;
    }

    void rewalk_if_due() {
        const auto now = std::chrono::steady_clock::now();
        if (!rewalk_due || root_wd < 0 || now - last_rewalk < kRewalkInterval) return;
        rewalk_due = false;
        last_rewalk = now;
        watch_tree("", nullptr);
    }

    void settle_unpaired_moves(std::vector<FsEvent>&) {
        for (const auto& [cookie, move] : pending_moves) {
            if (move.is_dir) forget_tree(move.rel);
        }
        pending_moves.clear();
    }

    void handle(const inotify_event& ev, TreeWatchPoll& out) {
        if (ev.mask & IN_Q_OVERFLOW) {
            out.overflowed = true;
            return;
        }
        if (root_wd >= 0 && ev.wd == root_wd && (ev.mask & kRootLostMask)) {
            lose_root(out);
            return;
        }
        if (const auto lone = lone_watches.find(ev.wd); lone != lone_watches.end()) {
            if (ev.mask & IN_IGNORED) lone_watches.erase(lone);
            else handle_lone(ev, lone->second, out);
            return;
        }
        const auto found = wd_to_rel.find(ev.wd);
        if (ev.mask & IN_IGNORED) {
            if (found != wd_to_rel.end()) {
                if (auto r = rel_to_wd.find(found->second); r != rel_to_wd.end() && r->second == ev.wd) rel_to_wd.erase(r);
                wd_to_rel.erase(found);
            }
            return;
        }
        if (found == wd_to_rel.end() || ev.len == 0) return;  // a folder's own events come through its parent
        const std::string_view name(ev.name, ::strnlen(ev.name, ev.len));
        const std::string dir_rel = found->second;
        const std::string rel = join_rel(dir_rel, name);
        const bool is_dir = (ev.mask & IN_ISDIR) != 0;
        auto& events = out.events;
        if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) synthesized.erase(rel);
        if ((ev.mask & IN_CREATE) && synthesized.erase(rel) > 0) return;
        if (ev.mask & IN_CREATE) {
            events.push_back(event(FsEventKind::Create, rel, is_dir));
            if (is_dir && !skipped(rel)) watch_tree(rel, &events);
        } else if (ev.mask & IN_MODIFY) {
            events.push_back(event(FsEventKind::ModifyData, rel, is_dir));
        } else if (ev.mask & IN_ATTRIB) {
            events.push_back(event(FsEventKind::ModifyMetadata, rel, is_dir));
        } else if (ev.mask & IN_DELETE) {
            events.push_back(event(FsEventKind::Remove, rel, is_dir));
            if (is_dir) forget_tree(rel);
        } else if (ev.mask & IN_MOVED_FROM) {
            pending_moves[ev.cookie] = {events.size(), rel, is_dir};
            events.push_back(event(FsEventKind::Remove, rel, is_dir));
        } else if (ev.mask & IN_MOVED_TO) {
            const auto pending = pending_moves.find(ev.cookie);
            if (pending == pending_moves.end()) {
                events.push_back(event(FsEventKind::Create, rel, is_dir));
                if (is_dir && !skipped(rel)) watch_tree(rel, &events);
                return;
            }
            const PendingMove move = pending->second;
            pending_moves.erase(pending);
            events[move.event_index] = {FsEventKind::Rename, {absolute(move.rel), absolute(rel)}, is_dir,
                                        events[move.event_index].read_at, events[move.event_index].queued_after};
            if (is_dir) {
                if (skipped(rel)) forget_tree(move.rel);
                else rename_tree(move.rel, rel);
            }
        }
    }

    // Reads what is queued now, one buffer at a time while fewer than `limit` events are out;
    // false when nothing could be read.
    bool read_available(TreeWatchPoll& out, std::size_t limit) {
        bool any = false;
        while (out.events.size() < limit) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) {
                if (n < 0 && errno == EAGAIN) queue_empty_at = std::chrono::system_clock::now();
                break;
            }
            any = true;
            read_at = std::chrono::system_clock::now();
            queued_after = queue_empty_at;
            for (std::size_t offset = 0; offset < static_cast<std::size_t>(n);) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                handle(*ev, out);
                offset += sizeof(inotify_event) + ev->len;
            }
        }
        return any;
    }

    static bool wait_readable(int fd, int timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, timeout_ms);
        } while (rc < 0 && errno == EINTR);
        return rc > 0 && (p.revents & POLLIN);
    }
};

TreeWatcher::TreeWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TreeWatcher::~TreeWatcher() = default;

std::expected<std::unique_ptr<TreeWatcher>, TreeWatcher::OpenError> TreeWatcher::open(const fs::path& root,
                                                                                     TreeWatchOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->fd < 0) return std::unexpected(OpenError{OpenStep::Init, error_text(errno)});
    std::error_code ec;
    impl->root = fs::canonical(root, ec);
    if (ec) return std::unexpected(OpenError{OpenStep::Watch, ec.message() + " (" + root.string() + ")"});
    impl->options = std::move(options);
    int error = 0;
    if (!impl->watch_root(&error)) {
        return std::unexpected(OpenError{OpenStep::Watch, error_text(error) + " (" + root.string() + ")"});
    }
    impl->initial_limit = impl->limit_to_report;
    return std::unique_ptr<TreeWatcher>(new TreeWatcher(std::move(impl)));
}

TreeWatchPoll TreeWatcher::poll(std::chrono::milliseconds timeout) {
    TreeWatchPoll out;
    auto& impl = *impl_;
    if (impl.limit_to_report) out.watch_limit_reached = std::exchange(impl.limit_to_report, std::nullopt);
    std::erase_if(impl.synthesized, [now = std::chrono::steady_clock::now()](const auto& entry) {
        return now - entry.second > kSynthesizedMemory;
    });
    if (!Impl::wait_readable(impl.fd, static_cast<int>(timeout.count()))) {
        impl.queue_empty_at = std::chrono::system_clock::now();
        impl.rewalk_if_due();
        return out;
    }
    impl.read_available(out, kMaxEventsPerPoll);
    // A rename whose two halves were split by the end of a read: give the second half a moment
    // (a buffer more at a time, even past the limit).
    const auto pair_by = std::chrono::steady_clock::now() + kMovePairWait;
    for (int round = 0; round < kMovePairRounds && !impl.pending_moves.empty(); ++round) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(pair_by - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !Impl::wait_readable(impl.fd, static_cast<int>(left.count())) ||
            !impl.read_available(out, out.events.size() + 1)) {
            break;
        }
    }
    impl.settle_unpaired_moves(out.events);
    if (out.overflowed) impl.rewalk_due = true;
    impl.rewalk_if_due();
    if (impl.limit_to_report) out.watch_limit_reached = std::exchange(impl.limit_to_report, std::nullopt);
    return out;
}

bool TreeWatcher::rewatch() {
    if (impl_->root_wd >= 0) return true;
    return impl_->watch_root(nullptr);
}

const fs::path& TreeWatcher::canonical_root() const { return impl_->root; }
std::size_t TreeWatcher::watch_count() const { return impl_->wd_to_rel.size(); }
std::optional<std::uint64_t> TreeWatcher::initial_watch_limit_reached() const { return impl_->initial_limit; }

}  // namespace kestrune::platform
