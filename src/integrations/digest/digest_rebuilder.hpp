// Session digest rebuilds owed by writes the digest cannot show, done after those writes answered.
//
// Every committed write of a project's plan rebuilds that project's digest, but most of them (a
// task created, renamed or reordered, a phase, a hook, a comment) change nothing the digest shows:
// the rebuild then only rewrites the same text and brings the prompt envelopes up to date, which
// no such write should wait for. Once the rebuilder runs, those writes only queue their project
// (`DigestRebuildQueue::add`), and the worker "kestrune-digests" rebuilds each queued project's
// digest once under the main database lock, from the rows as they are when it gets there, letting
// the requests gather for `kDigestRebuildWindow` after the first: a stream of task creates
// rewrites (and syncs) a connected agent's envelope once per window, not once per create. Writes
// the digest shows rebuild it before they answer, so an agent session started after any answer
// reads what that write made the digest say. Until the rebuilder runs, and after it stopped, `add`
// declines and the caller rebuilds at once.
//
// At exit the worker rebuilds what is still queued before it ends; a killed program leaves those
// envelopes with the same digest text, rewritten by the next rebuild of the project.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "core/owed_work.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::integrations::digest {

// Project id to the fallback folder its rebuild was asked with (`rebuild_session_digest`).
using OwedDigests = std::map<std::string, std::filesystem::path>;

class DigestRebuildQueue : public core::OwedWork<OwedDigests> {
public:
    // Queues the project's rebuild; false, queuing nothing, while no worker takes from the queue.
    bool add(const std::string& project_id, const std::filesystem::path& fallback) {
        return note([&](OwedDigests& owed) { owed.insert_or_assign(project_id, fallback); });
    }
};

// How long an owed rebuild waits for the requests after it, at most.
inline constexpr std::chrono::milliseconds kDigestRebuildWindow{500};

// Starts the worker and opens the queue to it.
Result<void> start_digest_rebuilder(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db,
                                    std::shared_ptr<DigestRebuildQueue> queue);

}  // namespace kestrune::integrations::digest
