#include "services/monitor/batch_coalesce.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>

namespace kestrune::services::monitor {

using platform::FsEvent;
using platform::FsEventKind;

namespace {

using Time = std::chrono::system_clock::time_point;

// Marks a path whose run of data changes folded into the previous batch's create.
constexpr std::size_t kFoldedIntoLastBatch = std::numeric_limits<std::size_t>::max();

struct Slot {
    FsEvent event;
    Time last_at;  // the read time of the last event folded into this one
    std::uint64_t last_seq;  // that event's number
    std::uint64_t heard_seq;  // the same, or of a later metadata event of the path (a `touch`, a `chmod`)
};

class BatchFold {
    // A temporary file put in place of a target.
    struct Placed {
        std::string target;
        std::string temporary;
    };

public:
    BatchFold(const std::unordered_map<std::string, Time>& created_last_batch, std::chrono::milliseconds quiet)
        : created_last_batch_(created_last_batch), quiet_(quiet) {}

    void add(FsEvent event) {
        const bool file_rename = event.kind == FsEventKind::Rename && event.paths.size() == 2 && !event.is_dir;
        const std::optional<Placed> placed_just_before = std::exchange(last_placed_, std::nullopt);
        if (file_rename) {
            if (placed_just_before && displaced_onto_temporary(event, *placed_just_before)) return;
            if (auto placed = temporary_put_in_place(event)) {
                for (const auto& path : event.paths) forget_run_of(path.native());
                last_placed_ = Placed{event.paths[1].native(), event.paths[0].native()};
                fold_single(std::move(*placed));
                return;
            }
            if (returns_along_run(event)) return;
        } else {
            for (const auto& path : event.paths) forget_run_of(path.native());
        }
        if (event.paths.size() != 1 || event.kind == FsEventKind::Rename) {
            if (event.kind == FsEventKind::Rename && event.paths.size() == 2) {
                absent_[event.paths[0].native()] = true;
                absent_[event.paths[1].native()] = false;
            }
            for (const auto& path : event.paths) {
                open_.erase(path.native());
                seen_.insert(path.native());
            }
            if (file_rename) follow_run(event, kept_.size());
            keep(std::move(event));
            return;
        }
        if (event.kind == FsEventKind::ModifyMetadata) {
            // A `touch` or `chmod` after the write was heard too: the times it set are no later write.
            if (const auto open = open_.find(event.paths.front().native());
                open != open_.end() && open->second != kFoldedIntoLastBatch && kept_[open->second]) {
                kept_[open->second]->heard_seq = event.seq;
            }
            keep(std::move(event));
            return;
        }
        fold_single(std::move(event));
    }

    std::vector<FsEvent> take(std::unordered_map<std::string, Time>& created) {
        created.clear();
        std::vector<FsEvent> out;
        out.reserve(kept_.size());
        for (auto& slot : kept_) {
            if (!slot) continue;
            if (slot->event.kind == FsEventKind::Create && slot->event.paths.size() == 1) {
                created[slot->event.paths.front().native()] = slot->last_at;
            }
            slot->event.last_seq = std::max(slot->last_seq, slot->heard_seq);
            out.push_back(std::move(slot->event));
        }
        return out;
    }

private:
    void keep(FsEvent event) {
        const Time at = event.read_at;
        const std::uint64_t seq = event.seq;
        kept_.push_back(Slot{std::move(event), at, seq, seq});
    }

    // A rename back to a name the file had earlier in its run (a to b to c, then c to a or to b):
    // the renames since it was there are taken back with this one, as if the file had stayed.
    bool returns_along_run(const FsEvent& rename) {
        const std::string& from = rename.paths[0].native();
        const std::string& to = rename.paths[1].native();
        const auto found = run_of_name_.find(from);
        if (found == run_of_name_.end()) return false;
        RenameRun& run = runs_[found->second];
        if (run.names.back() != from) return false;
        const auto back_to = std::find(run.names.begin(), run.names.end(), to);
        if (back_to == run.names.end()) return false;
        const auto kept_names = static_cast<std::size_t>(back_to - run.names.begin()) + 1;
        for (std::size_t i = kept_names - 1; i < run.slots.size(); ++i) kept_[run.slots[i]].reset();
        for (std::size_t i = kept_names; i < run.names.size(); ++i) run_of_name_.erase(run.names[i]);
        run.names.resize(kept_names);
        run.slots.resize(kept_names - 1);
        if (run.slots.empty()) forget_run_of(to);
        absent_[from] = true;
        absent_[to] = false;
        return true;
    }

    // A rename kept at `slot`: it goes on the run of the file it moves, or starts one.
    void follow_run(const FsEvent& rename, std::size_t slot) {
        const std::string& from = rename.paths[0].native();
        const std::string& to = rename.paths[1].native();
        forget_run_of(to);
        const auto found = run_of_name_.find(from);
        if (found == run_of_name_.end() || runs_[found->second].names.back() != from) {
            forget_run_of(from);
            const std::size_t id = next_run_++;
            runs_[id] = RenameRun{{from, to}, {slot}};
            run_of_name_[from] = id;
            run_of_name_[to] = id;
            return;
        }
        RenameRun& run = runs_[found->second];
        run.names.push_back(to);
        run.slots.push_back(slot);
        run_of_name_[to] = found->second;
    }

    // Another event of `path`: the run that passed through it can no longer be taken back.
    void forget_run_of(const std::string& path) {
        const auto found = run_of_name_.find(path);
        if (found == run_of_name_.end()) return;
        const auto run = runs_.find(found->second);
        for (const auto& name : run->second.names) run_of_name_.erase(name);
        runs_.erase(run);
    }

    // The file a temporary was just put in place of, renamed onto the temporary's name by the same
    // call (a replace that exchanges the two names, keeping what it displaced to look at): the
    // target's change stands, and the temporary name holds a file made in this batch again, whose
    // removal leaves nothing and whose putting back in place is one more change of the target.
    bool displaced_onto_temporary(const FsEvent& rename, const Placed& placed) {
        if (rename.paths[0].native() != placed.target || rename.paths[1].native() != placed.temporary) return false;
        forget_run_of(placed.temporary);
        absent_[placed.temporary] = false;
        seen_.insert(placed.temporary);
        FsEvent made{FsEventKind::Create, {rename.paths[1]}, false, rename.read_at, rename.queued_after};
        made.seq = rename.seq;
        open_[placed.temporary] = kept_.size();
        keep(std::move(made));
        return true;
    }

    // A file created in this batch renamed onto another name: the target's own change, with the
    // temporary name's create taken back. None for any other rename.
    std::optional<FsEvent> temporary_put_in_place(const FsEvent& rename) {
        const std::string source = rename.paths[0].native();
        const auto found = open_.find(source);
        if (found == open_.end() || found->second == kFoldedIntoLastBatch) return std::nullopt;
        if (kept_[found->second]->event.kind != FsEventKind::Create) return std::nullopt;
        kept_[found->second].reset();
        open_.erase(found);
        absent_[source] = true;
        const std::string target = rename.paths[1].native();
        const auto known = absent_.find(target);
        const bool target_was_absent = known != absent_.end() && known->second;
        FsEvent placed{target_was_absent ? FsEventKind::Create : FsEventKind::ModifyData, {rename.paths[1]}, false,
                       rename.read_at, rename.queued_after};
        placed.seq = rename.seq;
        return placed;
    }

    // Create, data change or remove of one path.
    void fold_single(FsEvent event) {
        const std::string key = event.paths.front().native();
        const bool first_in_batch = seen_.insert(key).second;
        absent_[key] = event.kind == FsEventKind::Remove;
        const auto found = open_.find(key);
        if (found != open_.end() && found->second == kFoldedIntoLastBatch) {
            if (event.kind == FsEventKind::ModifyData) return;
            open_.erase(found);
        } else if (found != open_.end()) {
            auto& earlier = *kept_[found->second];
            const bool into_create = earlier.event.kind == FsEventKind::Create;
            if (event.kind == FsEventKind::ModifyData && (into_create || earlier.event.kind == FsEventKind::ModifyData)) {
                earlier.last_at = event.read_at;
                earlier.last_seq = event.seq;
                return;
            }
            if (into_create && event.kind == FsEventKind::Remove) {
                kept_[found->second].reset();
                open_.erase(found);
                return;
            }
            // Removed and made again (git replaces a file it checks out so): the file was there
            // before and is there after, so the pair is one change of its content.
            const bool made_again = event.kind == FsEventKind::Create || event.kind == FsEventKind::ModifyData;
            if (earlier.event.kind == FsEventKind::Remove && made_again && !event.is_dir && !earlier.event.is_dir) {
                earlier.event.kind = FsEventKind::ModifyData;
                earlier.event.read_at = event.read_at;
                earlier.last_at = event.read_at;
                earlier.last_seq = event.seq;
                return;
            }
        } else if (first_in_batch && event.kind == FsEventKind::ModifyData && ends_last_batch_write(key, event.read_at)) {
            open_[key] = kFoldedIntoLastBatch;
            return;
        }
        open_[key] = kept_.size();
        keep(std::move(event));
    }

    bool ends_last_batch_write(const std::string& key, Time at) const {
        const auto created = created_last_batch_.find(key);
        return created != created_last_batch_.end() && at - created->second <= quiet_;
    }

    const std::unordered_map<std::string, Time>& created_last_batch_;
    std::chrono::milliseconds quiet_;
    // Slots stay in batch order; a folded-away event leaves an empty slot.
    std::vector<std::optional<Slot>> kept_;
    // The slot of the event a later event of the same path may fold into.
    std::unordered_map<std::string, std::size_t> open_;
    // Whether each path named so far is absent after the events seen (removed or renamed away).
    std::unordered_map<std::string, bool> absent_;
    // The renames of one file, each from where the one before left it, with no other event of the
    // names it passed through: `slots[i]` moved it from `names[i]` to `names[i + 1]`.
    struct RenameRun {
        std::vector<std::string> names;
        std::vector<std::size_t> slots;
    };
    std::unordered_map<std::size_t, RenameRun> runs_;
    // The temporary put in place by the event just before, and the target it went onto.
    std::optional<Placed> last_placed_;
    std::unordered_map<std::string, std::size_t> run_of_name_;
    std::size_t next_run_ = 0;
    // Paths with an event in this batch other than a metadata change.
    std::unordered_set<std::string> seen_;
};

}  // namespace

std::vector<FsEvent> BatchCoalescer::fold(std::vector<FsEvent> batch) {
    BatchFold fold(created_last_batch_, quiet_);
    for (auto& event : batch) fold.add(std::move(event));
    std::unordered_map<std::string, Time> created;
    auto out = fold.take(created);
    created_last_batch_ = std::move(created);
    return out;
}

}  // namespace kestrune::services::monitor
