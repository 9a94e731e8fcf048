// The witness's processing: what one folder-watcher signal means for git activity (an index lock
// appearing or going, HEAD or merge/rebase state changing, a branch moving), how those findings
// are applied to the bounded state, and the "vcs-witness" thread that does both.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dir_watch.hpp"
#include "services/vcs/vcs_witness.hpp"
#include "services/vcs/witness_channel.hpp"

namespace kestrune::services::vcs {

struct WitnessSignal {
    Result<platform::DirEvent> event = platform::DirEvent{};
    Instant at;
    std::size_t git_dir = 0;
};

using WitnessSignals = WitnessChannel<WitnessSignal>;

struct WitnessObservation {
    enum class Kind { LockPresent, LockGone, GitActivity };
    Kind kind;
    std::size_t git_dir = 0;
    Instant at;
};

// The path forms under which events inside one git dir may arrive: as registered, and canonical.
using GitDirForms = std::vector<std::filesystem::path>;

// Appends the observations of one signal. Returns true when the signal may have moved HEAD of the
// main git dir (only signals of git dir 0 can).
bool observe_signal(const WitnessSignal& signal, const std::vector<GitDirForms>& forms,
                    std::vector<WitnessObservation>& out);

// Applies observations in order, keeping each queue within `kMaxWitnessEntries`.
void apply_observations(WitnessState& state, const std::vector<WitnessObservation>& observations);

// Records the head-moved instant as activity when HEAD now resolves differently (none counts).
void record_head(WitnessState& state, std::optional<std::string> head, Instant moved_at);

// The thread body: runs until every sender of `signals` is gone.
void vcs_witness_thread(std::shared_ptr<WitnessSignals> signals, std::vector<GitDirForms> forms,
                        VcsWitness::SharedState state, std::shared_ptr<std::atomic<bool>> overflowed);

}  // namespace kestrune::services::vcs
