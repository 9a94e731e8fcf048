// The headless shell's file dialogs: nobody sits in front of them, so their answers are injected
// through the bridge (`POST /ipc/__shell/dialog`) as a user would click them.
//
// An answer waits in the queue for the next dialog, or goes to the one already open. A dialog with
// no answer waits for one; when none comes within its time, it counts as cancelled, as a dialog
// the user closed. Every dialog shown is remembered, so a test can see what the user was offered.
// All members may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ipc/dialogs.hpp"
#include "shell/ipc_bridge.hpp"

namespace kestrune::shell {

class Shell;

class DialogQueue {
public:
    void answer(ipc::SaveChoice choice);
    // Shows `dialog` and waits for its answer, at most `timeout`.
    ipc::SaveChoice show_save(const ipc::SaveDialog& dialog, std::chrono::milliseconds timeout);
    std::vector<ipc::SaveDialog> shown() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::deque<ipc::SaveChoice> answers_;
    std::vector<ipc::SaveDialog> shown_;
};

// The shell's queue, registered as one of its state objects on first use.
std::shared_ptr<DialogQueue> dialog_queue(Shell& shell);

// The bridge action "dialog". A body with `path` (a file-system path), `location` (a place that is
// not one) or `cancel: true` queues that answer; an empty body queues nothing. Either way the answer
// lists the dialogs shown so far: {"shown":[{"file_name":…,"filters":[{"name":…,"extensions":[…]}]}]}.
IpcResponse answer_dialog(Shell& shell, const nlohmann::json& body);

}  // namespace kestrune::shell
