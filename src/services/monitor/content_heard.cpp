/*
 * Keeps, for each path, the highest number of a write still to be taken, in three maps guarded by
 * one mutex. Entries start in `unfolded_` or `for_rescan_`, a fold or a rescan request moves or
 * drops the unfolded ones, and `take_and_ask_later` compares what is there with the change in
 * hand. Methods that can end its wait notify after releasing the lock.
 */
#include "services/monitor/content_heard.hpp"

#include <algorithm>
#include <iterator>

namespace kestrune::services::monitor {

namespace {

void raise(std::unordered_map<std::string, std::uint64_t>& writes, const std::string& path, std::uint64_t seq) {
    auto& at = writes[path];
    at = std::max(at, seq);
}

}  // namespace

bool ContentHeard::later_in(const Writes& writes, const std::string& path, std::uint64_t seq) {
    const auto found = writes.find(path);
    return found != writes.end() && found->second > seq;
}

void ContentHeard::forget_renames_through(std::uint64_t seq) {
    for (auto at = left_names_.begin(); at != left_names_.end();) {
        std::erase_if(at->second, [&](const auto& left) { return left.second <= seq; });
        at = at->second.empty() ? left_names_.erase(at) : std::next(at);
    }
}

void ContentHeard::heard_write(const std::string& path, std::uint64_t seq) {
    std::lock_guard lock(mutex_);
    left_names_.erase(path);
    if (!ended_) raise(unfolded_, path, seq);
}

void ContentHeard::heard_departure(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        left_names_.erase(path);
        if (unfolded_.erase(path) == 0) return;
    }
    changed_.notify_all();
}

void ContentHeard::heard_rename(const std::string& from, const std::string& to, std::uint64_t seq) {
    {
        std::lock_guard lock(mutex_);
        // Example: `t` is written, renamed onto `f` as 5, then `f` onto `t` as 6. The names cross
        // and the numbers adjoin, so `f` keeps 5 and `t` gets 6. Clearing `last_rename_` keeps a
        // third rename from pairing with the second.
        const bool exchanged = last_rename_ && last_rename_->written && last_rename_->from == to &&
                               last_rename_->to == from && last_rename_->seq + 1 == seq;
        last_rename_ = exchanged ? std::nullopt
                                 : std::optional<Rename>(Rename{from, to, seq, unfolded_.contains(from)});
        if (exchanged) {
            // The other half of one call exchanging the two names: the file just moved onto `from`
            // stays there, its write on its way, and `to` holds the file it displaced.
            left_names_.erase(to);
            if (!ended_) raise(unfolded_, to, seq);
            return;
        }
        unfolded_.erase(from);
        if (ended_) return;
        // The file moves with the names it left; whatever was at `to` is replaced.
        NamesLeft left;
        // Example: `a` to `b` as 5, `b` to `c` as 6, `c` to `a` as 7. The names travel along, so
        // the third rename finds `a` among them and raises no write.
        if (auto moved = left_names_.extract(from)) left = std::move(moved.mapped());
        const bool comes_back = left.contains(to);
        left[from] = seq;
        left_names_[to] = std::move(left);
        if (!comes_back) raise(unfolded_, to, seq);
    }
    changed_.notify_all();
}

void ContentHeard::dropped_for_rescan(const std::string& path, std::uint64_t seq) {
    std::lock_guard lock(mutex_);
    raise(for_rescan_, path, seq);
}

void ContentHeard::batch_folded(const std::vector<std::pair<std::string, std::uint64_t>>& sent,
                                std::uint64_t through_seq) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(unfolded_, [&](const auto& entry) { return entry.second <= through_seq; });
        forget_renames_through(through_seq);
        // Done under the same lock as the erase, so the consumer cannot look between the two and
        // find a write in neither map.
        for (const auto& [path, heard_seq] : sent) raise(sent_, path, heard_seq);
    }
    changed_.notify_all();
}

void ContentHeard::rescan_on_its_way(std::uint64_t seq) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(unfolded_, [&](const auto& entry) {
            if (entry.second >= seq) return false;
            raise(for_rescan_, entry.first, entry.second);
            return true;
        });
        forget_renames_through(seq);
    }
    changed_.notify_all();
}

void ContentHeard::rescan_walks(std::uint64_t seq) {
    std::lock_guard lock(mutex_);
    for_rescan_.clear();
    std::erase_if(sent_, [&](const auto& entry) { return entry.second < seq; });
}

void ContentHeard::loop_waits_for_room(bool waits) {
    {
        std::lock_guard lock(mutex_);
        loop_waits_ = waits;
    }
    // The consumer may be asleep waiting for a fold the loop cannot reach until there is room, so
    // it is woken to make that room.
    if (waits) changed_.notify_all();
}

void ContentHeard::loop_ended() {
    {
        std::lock_guard lock(mutex_);
        // Stays set: a write heard later adds nothing to `unfolded_`, so the map cleared below
        // remains empty.
        ended_ = true;
        unfolded_.clear();
        left_names_.clear();
    }
    changed_.notify_all();
}

bool ContentHeard::take_and_ask_later(const std::string& path, std::uint64_t heard_seq) {
    std::unique_lock lock(mutex_);
    const auto unfolded_later = [&] { return later_in(unfolded_, path, heard_seq); };
    if (unfolded_later() && !loop_waits_ && !ended_) {
        changed_.wait_for(lock, fold_wait_, [&] { return !unfolded_later() || loop_waits_ || ended_; });
    }
    // Asked afresh, since the wait gives up the lock and a fold may have moved the write to
    // `sent_`. With 9 in `sent_`, a change numbered 7 gets true and the entry stays; the change
    // numbered 9 then gets false, if nothing later was heard, and clears it.
    if (later_in(sent_, path, heard_seq) || later_in(for_rescan_, path, heard_seq) || unfolded_later()) return true;
    sent_.erase(path);
    for_rescan_.erase(path);
    return false;
}

}  // namespace kestrune::services::monitor
