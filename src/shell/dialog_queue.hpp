// The headless shell's file dialogs: nobody sits in front of them, so their answers are injected
// through the bridge (`POST /ipc/__shell/dialog`) as a user would click them.
//
// Every dialog shown gets its own id and stays listed, open until it is answered or its time runs
// out (it then counts as cancelled, as a dialog the user closed). An answer names the dialog it is
// for and is taken only while that dialog is open: an answer that comes too late, or one for a
// dialog that never opened, is refused and never handed to a later dialog. All members may be
// called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ipc/dialogs.hpp"
#include "shell/ipc_bridge.hpp"

namespace kestrune::shell {

class Shell;

class DialogQueue {
public:
    struct Shown {
        std::uint64_t id = 0;
        ipc::SaveDialog dialog;
        bool open = false;
    };

    // Opens `dialog` under the next id (from 1).
    std::uint64_t open(const ipc::SaveDialog& dialog);
    // Waits for the answer to the open dialog `id`, at most `timeout`, and closes it.
    ipc::SaveChoice wait(std::uint64_t id, std::chrono::milliseconds timeout);
    // Answers the open dialog `id`; false, taking nothing, when no dialog of that id is open.
    bool answer(std::uint64_t id, ipc::SaveChoice choice);
    // The dialogs shown, oldest first (at most the last `kShownKept`).
    std::vector<Shown> shown() const;

    static constexpr std::size_t kShownKept = 64;

private:
    struct Entry {
        Shown shown;
        std::optional<ipc::SaveChoice> answer;
    };
    Entry* find(std::uint64_t id);

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::deque<Entry> entries_;
    std::uint64_t last_id_ = 0;
};

// The shell's queue, registered as one of its state objects on first use.
std::shared_ptr<DialogQueue> dialog_queue(Shell& shell);

// Window events that put the headless shell's dialogs before the user: the page is the only
// screen a headless program has, so it draws them and answers through the "dialog" action.
// Opened: {"id":…,"kind":"save","file_name":…,"folder":…,"filters":[…]}; closed: {"id":…}.
inline constexpr std::string_view kDialogOpenedEvent = "headless-dialog-opened";
inline constexpr std::string_view kDialogClosedEvent = "headless-dialog-closed";

// Shows a save dialog of the headless shell: listed for the bridge, announced to the page with
// the folder it starts in (~/Downloads when there is one, else the home folder), and closed
// again once answered or after `timeout` (cancelled).
ipc::SaveChoice show_headless_save_dialog(Shell& shell, const ipc::SaveDialog& dialog, std::chrono::milliseconds timeout);

// The bridge action "dialog". A body with `id` (a shown dialog's) and one of `path` (a file-system
// path), `location` (a place that is not one) or `cancel: true` answers that dialog: 409 when it
// is not open. An empty body answers nothing. Either way the answer lists the dialogs shown so far:
// {"shown":[{"id":…,"open":…,"file_name":…,"filters":[{"name":…,"extensions":[…]}]}]}.
IpcResponse answer_dialog(Shell& shell, const nlohmann::json& body);

}  // namespace kestrune::shell
