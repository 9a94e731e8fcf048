// The content writes one file watcher has heard and the change consumer has not taken yet: for
// each file, the number of its latest create, data change or arrival by rename (never a `touch` or
// `chmod`: no change reads the file for those), from the moment the thread reading the kernel's
// events queues it for the event loop until the change it became is taken. The consumer, reading a
// change late behind a backlog, asks before it reads the file: when a later write's change is on
// its way, the bytes are that write's (inotify reports in order) and its own change records them;
// otherwise the change claims what it reads.
//
// A write moves through three places, each counted as on its way:
// - heard, not folded yet (in the raw queue, or in the loop's open batch), while no removal or
//   rename away of its file was heard after it. Its batch's fold makes a change that reads the file
//   (a create or data change; a removal and creation is one data change; a rename onto the file
//   leaves it one), or it is the tail of the create the batch before made, a later change still on
//   its way. Only a removal heard after the answer leaves no such change: the file is then gone and
//   its removal is what the record gets.
// - folded into a change the loop sends.
// - dropped for a whole-tree rescan (events were lost): the rescan's walk, run after the write,
//   records what the file holds.
// While the loop collects, the consumer waits for a heard write's fold (its quiet period or age
// limit) and answers from what the fold sent. While the loop waits for room on the change channel,
// which only the consumer makes, it answers at once from what was heard, as it does after a fold
// that takes longer than `fold_wait`. A watcher that ends first answers no for what it had not
// folded.
//
// A write by rename (`sed -i`, an editor's atomic save: a file written under another name and moved
// onto this one) counts as a write of its target, unless the file moved comes back to a name it
// left by a rename not folded yet, with no create or data change of it since: a file spun between
// names and back in one batch folds to nothing, so no change would come. Each name a renamed file
// reaches keeps the names that file left meanwhile; a fold forgets the renames it took in, as a
// later batch's rename back is a change of its own. A file that leaves and comes back across two
// batches is still taken as coming back: the answer is then no while a rename's change does come,
// which only lets the earlier change claim what the file held when it left.
//
// The reading thread and the event loop note, the consumer takes, each on its own thread. An entry
// goes when its batch is folded, when the change that set it is taken, or when the whole-tree
// rescan that covers it (or that was asked when its change was dropped unsent) starts its walk, so
// memory follows the events in flight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune::services::monitor {

class ContentHeard {
public:
    explicit ContentHeard(std::chrono::milliseconds fold_wait) : fold_wait_(fold_wait) {}

    // The reading thread: a create or data change of `path`, numbered `seq`, goes to the event loop.
    void heard_write(const std::string& path, std::uint64_t seq);
    // The reading thread: `path` was removed; a write heard before leaves nothing.
    void heard_departure(const std::string& path);
    // The reading thread: the file at `from` was renamed onto `to`, numbered `seq`: `from`'s
    // departure, and a write of `to` unless the file comes back to a name it left in the batch.
    // Right after a file written under `to` was renamed onto `from` (numbered `seq` - 1), it is the
    // other half of one call exchanging the two names: both names then hold a file written.
    void heard_rename(const std::string& from, const std::string& to, std::uint64_t seq);
    // The reading thread: a write dropped because a whole-tree rescan is still ahead of its walk.
    void dropped_for_rescan(const std::string& path, std::uint64_t seq);

    // The loop folded its open batch, whose events are numbered up to `through_seq`: of its writes,
    // `sent` (each path with the number of its change's last event) are on their way; the others
    // came to nothing.
    void batch_folded(const std::vector<std::pair<std::string, std::uint64_t>>& sent, std::uint64_t through_seq);
    // The loop meets a whole-tree rescan request numbered `seq`: the writes before it that it has not
    // folded were dropped, and the rescan records them.
    void rescan_on_its_way(std::uint64_t seq);
    // The walk of the rescan requested at `seq` starts: what it covers is read now, and every change
    // sent before the request has been taken (one whose records were dropped with the batch never
    // will be).
    void rescan_walks(std::uint64_t seq);
    // The loop waits for room on the change channel (true), or no longer (false).
    void loop_waits_for_room(bool waits);
    // The event loop ended: nothing it had not folded is coming.
    void loop_ended();

    // The consumer takes the change of `path` whose last event is numbered `heard_seq`: true when a
    // later write of the file is on its way. May wait for the open batch's fold.
    bool take_and_ask_later(const std::string& path, std::uint64_t heard_seq);

private:
    // For each name, the number of a write (or of the change it went into) of the file there.
    using Writes = std::unordered_map<std::string, std::uint64_t>;
    static bool later_in(const Writes& writes, const std::string& path, std::uint64_t seq);
    // The renames numbered up to `seq` were folded or dropped: a rename back over them is a change.
    void forget_renames_through(std::uint64_t seq);

    const std::chrono::milliseconds fold_wait_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool loop_waits_ = false;
    bool ended_ = false;
    Writes unfolded_;
    Writes sent_;
    Writes for_rescan_;
    // For each name a file reached by a rename not folded yet: the names that file left by such
    // renames since its last create or data change, each with the number of the rename away.
    using NamesLeft = std::unordered_map<std::string, std::uint64_t>;
    std::unordered_map<std::string, NamesLeft> left_names_;
    // The last rename heard, for telling the second half of an exchange of two names.
    struct Rename {
        std::string from;
        std::string to;
        std::uint64_t seq;
        bool written;  // a write of the file at `from` was heard before it moved
    };
    std::optional<Rename> last_rename_;
};

}  // namespace kestrune::services::monitor
