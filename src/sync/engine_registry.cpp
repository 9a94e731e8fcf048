#include "sync/engine_registry.hpp"

#include "logging/log.hpp"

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
    bool reaped = false;
    Result<EngineStart> outcome = [&]() -> Result<EngineStart> {
        auto engines = lock();
        reaped = erase_if_stopped(*engines, project_id);
        if (engines->contains(project_id)) return EngineStart::AlreadyRunning;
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

std::vector<std::unique_ptr<EngineHandle>> EngineRegistry::take_all_engines() {
    auto engines = lock();
    std::vector<std::unique_ptr<EngineHandle>> taken;
    for (auto& [project, handle] : *engines) taken.push_back(std::move(handle));
    engines->clear();
    return taken;
}

}  // namespace kestrune::sync
