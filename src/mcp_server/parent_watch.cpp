#include "mcp_server/parent_watch.hpp"

#include <unistd.h>

#include "manifest/process_probe.hpp"

namespace kestrune::mcp_server {
namespace {

// Start times are whole seconds, and the launch hint is taken just after the parent started the
// child, so a parent that started within this slack after the hint is still the same process.
constexpr std::chrono::seconds kStartSlack{2};

}  // namespace

bool parent_alive(const ParentWatch& watch, bool was_child) {
    if (was_child && static_cast<std::uint32_t>(::getppid()) != watch.pid) return false;
    const manifest::ProcessStatus status = manifest::process_start_time(watch.pid);
    if (!status.running) return false;
    if (watch.start_hint && status.start_time &&
        status.start_time->time_since_epoch() > std::chrono::seconds(*watch.start_hint) + kStartSlack) {
        return false;
    }
    return true;
}

Result<void> watch_parent(core::WorkerSet& workers, const ParentWatch& watch, std::function<void()> on_gone) {
    const bool was_child = static_cast<std::uint32_t>(::getppid()) == watch.pid;
    auto worker = core::Worker::start(workers, "kestrune-mcp-parent",
                                      [watch, was_child, on_gone = std::move(on_gone)](std::stop_token stop) {
                                          // The first look comes at once: the parent may be gone before the signal was armed.
                                          do {
                                              if (!parent_alive(watch, was_child)) {
                                                  on_gone();
                                                  return;
                                              }
                                          } while (core::sleep_unless_stopped(stop, watch.poll));
                                      });
    if (!worker) return fail(std::move(worker.error()));
    return {};
}

}  // namespace kestrune::mcp_server
