/*
 * Keeps the handles of started engines in one map behind one mutex, and stops engines whose
 * handles were taken out of it. Queries and wake-ups use a handle in place under the mutex, so it
 * cannot be taken or destroyed meanwhile. Stopping first moves the handles to the caller, so the
 * wait for a thread blocks no other user of the registry. An ended engine's entry stays until a
 * start or reap removes it, or its handle is taken or displaced.
 */
#include "sync/engine_registry.hpp"

#include "logging/log.hpp"

#include <thread>

namespace kestrune::sync {

namespace {
constexpr const char* kTarget = "kestrune_lib::sync::engine";

// Erases the project's handle when its engine has stopped; whether it did.
bool erase_if_stopped(std::map<std::string, std::unique_ptr<EngineHandle>>& engines, const std::string& project_id) {
    auto found = engines.find(project_id);
    if (found == engines.end() || !found->second->stopped()) return false;
    engines.erase(found);
    return true;
}

void log_reaped(const std::string& project_id) {
    logging::info(kTarget, "sync engine: reaped a stopped engine handle", {{"project_id", project_id}});
}
}  // namespace

core::PoisonMutex<EngineRegistry::Engines>::Guard EngineRegistry::lock() {
    if (engines_.is_poisoned()) {
        logging::warn(kTarget, "engine registry mutex poisoned; recovering",
                      {{"message", std::string(core::kPoisonedLockText)}});
    }
    return engines_.lock_ignoring_poison();
}

Result<EngineStart> EngineRegistry::start_engine(const std::string& project_id, const Launch& launch) {
    // Set inside the hold and read after it, so the reaping is logged even when the launch then
    // fails; in that case the project is left without an entry.
    bool reaped = false;
    Result<EngineStart> outcome = [&]() -> Result<EngineStart> {
        auto engines = lock();
        reaped = erase_if_stopped(*engines, project_id);
        if (engines->contains(project_id)) return EngineStart::AlreadyRunning;
        // Still under the mutex: if the new engine's thread asks the registry at once, it waits
        // for this hold to end and then finds its own entry.
        auto handle = launch();
        if (!handle) return fail(std::move(handle.error()));
        engines->emplace(project_id, std::move(*handle));
        return EngineStart::Started;
    }();
    if (reaped) log_reaped(project_id);  // logged outside the hold
    return outcome;
}

bool EngineRegistry::engine_running(const std::string& project_id) {
    auto engines = lock();
    auto found = engines->find(project_id);
    // An entry alone proves nothing, as an ended engine keeps its handle here until it is reaped.
    return found != engines->end() && !found->second->stopped();
}

bool EngineRegistry::reap_stopped_engine(const std::string& project_id) {
    bool reaped = false;
    {
        auto engines = lock();
        reaped = erase_if_stopped(*engines, project_id);
    }
    if (reaped) log_reaped(project_id);
    return reaped;
}

}  // namespace kestrune::sync

namespace kestrune::sync {

std::unique_ptr<EngineHandle> EngineRegistry::take_engine(const std::string& project_id) {
    auto engines = lock();
    auto found = engines->find(project_id);
    if (found == engines->end()) return nullptr;
    auto handle = std::move(found->second);
    engines->erase(found);
    return handle;
}

std::vector<std::unique_ptr<EngineHandle>> EngineRegistry::take_all_engines() {
    Engines taken;
    {
        auto engines = lock();
        // Swapping with an empty map keeps the hold short; the handles are moved into the vector
        // after it.
        taken.swap(*engines);
    }
    std::vector<std::unique_ptr<EngineHandle>> handles;
    handles.reserve(taken.size());
    for (auto& [id, handle] : taken) handles.push_back(std::move(handle));
    return handles;
}

void EngineRegistry::rename_engine_entry(const std::string& old_id, const std::string& new_id) {
    if (old_id == new_id) return;
    std::unique_ptr<EngineHandle> displaced;
    {
        auto engines = lock();
        auto found = engines->find(old_id);
        if (found == engines->end()) return;
        auto handle = std::move(found->second);
        engines->erase(found);
        // Creates an empty slot when `new_id` has no entry, so `displaced` is then null and its
        // release does nothing. Otherwise the old handle moves out before the new one moves in,
        // and is not destroyed under the mutex.
        auto& slot = (*engines)[new_id];
        displaced = std::move(slot);
        slot = std::move(handle);
    }
    // Released outside the hold: its engine is asked to stop and ends by itself.
    displaced.reset();
}

void EngineRegistry::nudge_engine(const std::string& project_id) {
    auto engines = lock();
    auto found = engines->find(project_id);
    // The call runs under the mutex, so an implementation of `wake` must return at once. A stopped
    // engine's handle is woken too.
    if (found != engines->end()) found->second->wake();
}

void EngineRegistry::ask_room_again(const std::string& project_id) {
    auto engines = lock();
    auto found = engines->find(project_id);
    if (found != engines->end()) found->second->ask_room_again();
}

std::optional<std::chrono::system_clock::time_point> EngineRegistry::next_session_at(const std::string& project_id) {
    auto engines = lock();
    auto found = engines->find(project_id);
    // Keeps an ended engine that is not yet reaped from reporting a session that will not come.
    if (found == engines->end() || found->second->stopped()) return std::nullopt;
    return found->second->next_session_at();
}

std::optional<std::int64_t> EngineRegistry::missing_room_seq(const std::string& project_id) {
    auto engines = lock();
    auto found = engines->find(project_id);
    if (found == engines->end() || found->second->stopped()) return std::nullopt;
    return found->second->missing_room_seq();
}

void stop_and_join(std::unique_ptr<EngineHandle> handle) {
    // Null is accepted, so the result of `take_engine` can be passed straight in. The handle is
    // destroyed on return, after its thread has ended.
    if (handle) handle->stop_and_join();
}

void stop_all_engines(EngineRegistry& registry) {
    // An engine registered after this point is not among the handles and keeps running.
    auto handles = registry.take_all_engines();
    // All asked first, so the engines wind down together and sign-out waits for the slowest only.
    for (auto& handle : handles) handle->request_stop();
    for (auto& handle : handles) handle->join();
}

std::size_t stop_all_engines_within(EngineRegistry& registry, std::chrono::milliseconds budget) {
    auto handles = registry.take_all_engines();
    for (auto& handle : handles) handle->request_stop();
    // One deadline for all engines together, not one each: with a budget of 200 ms, a first engine
    // that takes 150 leaves 50 for the rest.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::size_t left = 0;
    for (auto& handle : handles) {
        // `stopped` is tested before the time, so an engine that ended while another used up the
        // budget is still joined and not counted as left. The last sleep may overrun the deadline
        // by about 5 ms.
        while (!handle->stopped() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (handle->stopped()) handle->join();
        else ++left;  // released unjoined below: it ends by itself
    }
    return left;
}

}  // namespace kestrune::sync
