/*
 * Turns inotify events into handler calls on a thread of its own. The thread polls the inotify
 * descriptor and an eventfd, reads raw events in batches, joins the halves of a rename, and looks
 * up each event's watch to rebuild the full path. Since inotify watches single folders, a
 * recursive watch is a set of them, extended as folders appear. The watcher and its thread share
 * one state object, and destroying the watcher wakes the thread and waits until its loop has
 * ended.
 */
#include "platform/dir_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/thread.hpp"

namespace kestrune::platform {

namespace {

// Closed writes are left out here; `create` adds them to the instance's mask when they are asked
// for.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
// How long the second half of a rename is awaited after a read that ended with its first.
constexpr int kRenameHalfWaitMs = 20;
// Room for many events per read; names are at most NAME_MAX bytes.
constexpr std::size_t kReadBuffer = 64 * 1024;

// What a watch descriptor stands for. Subfolders reached through a recursive watch get their own
// entry with the same tag.
struct Watch {
    std::filesystem::path folder;
    bool recursive = false;
    std::size_t tag = 0;
};

// An event copied out of the read buffer, so that it outlives the buffer and can be paired with
// one from a later read.
struct RawEvent {
    int wd;
    std::uint32_t mask;
    std::uint32_t cookie;
    std::string name;
};

}  // namespace

// Held by both the watcher and the thread's lambda, so the descriptors close only when the last of
// the two lets go.
struct DirWatcher::Shared {
    int inotify_fd = -1;
    int wake_fd = -1;
    Handler handler;
    std::uint32_t mask = kWatchMask;
    std::mutex mutex;  // guards `watches`
    std::unordered_map<int, Watch> watches;
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::thread::id thread_id;

    ~Shared() {
        if (inotify_fd >= 0) ::close(inotify_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    // Only a failure on the folder itself is returned; failures further down are dropped. Inotify
    // gives one descriptor per watched folder, so adding a folder again overwrites its entry with
    // the new path, tag and recursion.
    Result<void> add(const std::filesystem::path& folder, bool recursive, std::size_t tag) {
        const int wd = ::inotify_add_watch(inotify_fd, folder.c_str(), mask | IN_ONLYDIR);
        if (wd < 0) return fail(core::IoError::from_errno(errno, "cannot watch " + folder.string()));
        {
            std::lock_guard lock(mutex);
            watches[wd] = Watch{folder, recursive, tag};
        }
        // The watch is already set when the listing starts: a subfolder made in between shows up
        // as an event, in the listing, or in both, and being added twice does no harm.
        if (!recursive) return {};
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            // Links are not followed out of the tree; a folder that vanished meanwhile is no error.
            if (it->is_directory(ec) && !it->is_symlink(ec)) (void)add(it->path(), true, tag);
        }
        return {};
    }

    // Returns a copy, because the map may change as soon as the lock is released.
    std::optional<Watch> watch_of(int wd) {
        std::lock_guard lock(mutex);
        auto found = watches.find(wd);
        if (found == watches.end()) return std::nullopt;
        return found->second;
    }

    void forget(int wd) {
        std::lock_guard lock(mutex);
        watches.erase(wd);
    }

    std::vector<RawEvent> read_events() {
        std::vector<RawEvent> events;
        append_read(events);
        // The two halves of a rename are queued one after the other: a read may come between them
        // (a busy machine pauses the renaming thread there), and the move would be told as a move
        // out and a move in. The second half follows within moments when it comes at all.
        while (!events.empty() && (events.back().mask & IN_MOVED_FROM)) {
            // Waits only while the batch ends in an unpaired first half, and gives up when a wait
            // passes without new events.
            pollfd more{inotify_fd, POLLIN, 0};
            if (::poll(&more, 1, kRenameHalfWaitMs) <= 0 || !append_read(events)) break;
        }
        return events;
    }

    // Appends one read's events; false when nothing was read.
    bool append_read(std::vector<RawEvent>& events) {
        alignas(inotify_event) char buffer[kReadBuffer];
        const ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        // Records vary in length: a header, then `len` bytes of name padded with nulls. For
        // "a.txt" with a `len` of 16, the name is cut to 5 characters but the offset moves past
        // all 16.
        for (ssize_t offset = 0; offset < n;) {
            inotify_event header;
            std::memcpy(&header, buffer + offset, sizeof header);
            const char* name = buffer + offset + sizeof header;
            events.push_back(RawEvent{header.wd, header.mask, header.cookie,
                                      header.len > 0 ? std::string(name, ::strnlen(name, header.len)) : std::string()});
            offset += static_cast<ssize_t>(sizeof header + header.len);
        }
        return true;
    }

    // Turns one read's events into the handler's calls, pairing the halves of a move.
    void deliver(const std::vector<RawEvent>& events) {
        for (std::size_t i = 0; i < events.size(); ++i) {
            const RawEvent& raw = events[i];
            // An overflow belongs to no watch, so it must be handled before the lookup, which
            // would drop it. It is told as a `Data` event without paths.
            if (raw.mask & IN_Q_OVERFLOW) {
                handler(DirEvent{DirEvent::Kind::Data, {}, true, 0});
                continue;
            }
            // The kernel has ended this watch, for instance because the folder was deleted, so its
            // entry goes too.
            if (raw.mask & IN_IGNORED) {
                forget(raw.wd);
                continue;
            }
            auto watch = watch_of(raw.wd);
            if (!watch) continue;
            // The name is empty when the event concerns the watched folder itself, such as a
            // change of its own attributes.
            const std::filesystem::path path = raw.name.empty() ? watch->folder : watch->folder / raw.name;
            const bool folder_entry = (raw.mask & IN_ISDIR) != 0;
            DirEvent event;
            event.tag = watch->tag;
            event.paths.push_back(path);
            if (raw.mask & IN_CREATE) {
                event.kind = DirEvent::Kind::Create;
            } else if (raw.mask & IN_DELETE) {
                event.kind = DirEvent::Kind::Remove;
            } else if (raw.mask & IN_MODIFY) {
                event.kind = DirEvent::Kind::Data;
            } else if (raw.mask & IN_ATTRIB) {
                event.kind = DirEvent::Kind::Metadata;
            } else if (raw.mask & IN_CLOSE_WRITE) {
                event.kind = DirEvent::Kind::Written;
            } else if (raw.mask & IN_MOVED_FROM) {
                event.kind = DirEvent::Kind::MovedOut;
                // A first half with cookie 7 followed directly by a second half with cookie 7
                // becomes one `Renamed` event with the old and new path. With another cookie, the
                // next event is left for its own turn and told as `MovedIn`.
                if (i + 1 < events.size() && (events[i + 1].mask & IN_MOVED_TO) && events[i + 1].cookie == raw.cookie) {
                    const RawEvent& to = events[++i];
                    if (auto target = watch_of(to.wd)) {
                        event.kind = DirEvent::Kind::Renamed;
                        event.paths.push_back(target->folder / to.name);
                        // The kernel's watch follows a renamed folder, but the stored paths do
                        // not; adding the tree again writes the new paths into its entries.
                        if (folder_entry && target->recursive) (void)add(event.paths.back(), true, target->tag);
                    }
                }
            } else if (raw.mask & IN_MOVED_TO) {
                event.kind = DirEvent::Kind::MovedIn;
            } else {
                continue;
            }
            if (folder_entry && watch->recursive &&
                (event.kind == DirEvent::Kind::Create || event.kind == DirEvent::Kind::MovedIn)) {
                (void)add(path, true, watch->tag);
            }
            // No lock is held here, so the handler may itself call `watch`.
            handler(event);
        }
    }

    void run() {
        pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                handler(fail(core::IoError::from_errno(errno, "watch poll failed")));
                break;
            }
            // The wake-up is checked first, so events still queued when the watcher is being
            // destroyed are not delivered.
            if (fds[1].revents != 0) break;
            if (fds[0].revents & POLLIN) deliver(read_events());
        }
        {
            std::lock_guard lock(done_mutex);
            done = true;
        }
        done_cv.notify_all();
    }
};

Result<std::unique_ptr<DirWatcher>> DirWatcher::create(Handler handler, std::string thread_name,
                                                       ClosedWrites closed_writes) {
    auto shared = std::make_shared<Shared>();
    shared->handler = std::move(handler);
    // Set before the thread starts and before any folder can be added; `add` reads it without a
    // lock.
    if (closed_writes == ClosedWrites::Reported) shared->mask |= IN_CLOSE_WRITE;
    shared->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (shared->inotify_fd < 0) return fail(core::IoError::from_errno(errno, "inotify_init1 failed"));
    shared->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (shared->wake_fd < 0) return fail(core::IoError::from_errno(errno, "eventfd failed"));
    auto spawned = core::spawn_detached_thread(thread_name, core::default_thread_stack_bytes(), [shared] {
        {
            // Written under the mutex that the destructor holds when it compares the id.
            std::lock_guard lock(shared->done_mutex);
            shared->thread_id = std::this_thread::get_id();
        }
        shared->run();
    });
    if (!spawned) return fail(std::move(spawned.error()));
    return std::unique_ptr<DirWatcher>(new DirWatcher(std::move(shared)));
}

// From another thread, this returns only after the loop has ended, so a handler that waits for the
// destroying thread would block both.
DirWatcher::~DirWatcher() {
    // An eventfd takes writes of an 8-byte integer; the nonzero count makes the poll return.
    const std::uint64_t one = 1;
    (void)::write(shared_->wake_fd, &one, sizeof one);
    std::unique_lock lock(shared_->done_mutex);
    // The handler may destroy the watcher from within its own call. Waiting would then never end,
    // so the loop is left to stop at its next poll, and the thread's reference keeps the state
    // alive until then.
    if (shared_->thread_id == std::this_thread::get_id()) return;
    shared_->done_cv.wait(lock, [&] { return shared_->done; });
    lock.unlock();
    // The thread no longer calls it: release what the handler holds now, not when the thread's
    // last reference goes.
    shared_->handler = nullptr;
}

Result<void> DirWatcher::watch(const std::filesystem::path& folder, bool recursive, std::size_t tag) {
    return shared_->add(folder, recursive, tag);
}

}  // namespace kestrune::platform
