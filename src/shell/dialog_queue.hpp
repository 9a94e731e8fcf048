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
        ipc::FileDialog dialog;
        bool open = false;
    };

    // Opens `dialog` under the next id (from 1).
    std::uint64_t open(const ipc::FileDialog& dialog);
    // Whether the open dialog `id` was answered within `timeout`; leaves it open.
    bool await_answer(std::uint64_t id, std::chrono::milliseconds timeout);
    // Closes dialog `id`: its answer, or cancelled when it has none.
    ipc::DialogChoice close(std::uint64_t id);
    // Answers the open dialog `id`; false, taking nothing, when no dialog of that id is open.
    bool answer(std::uint64_t id, ipc::DialogChoice choice);
    // The dialogs shown, oldest first (at most the last `kShownKept`).
    std::vector<Shown> shown() const;

    static constexpr std::size_t kShownKept = 64;

private:
    struct Entry {
        Shown shown;
        std::optional<ipc::DialogChoice> answer;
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
// Opened: {"id":…,"kind":"save","folder":…,"file_name":…,"filters":[…]} or
// {"id":…,"kind":"folder","folder":…} (the folder suggested); closed: {"id":…}.
inline constexpr std::string_view kDialogOpenedEvent = "headless-dialog-opened";
inline constexpr std::string_view kDialogClosedEvent = "headless-dialog-closed";

// How long a headless dialog waits while no page is open before it counts as cancelled, so that a
// command never waits forever for a page nobody opens: KESTRUNE_HEADLESS_DIALOG_TIMEOUT_MS, default
// 120 s. While a page holds its event stream the dialog waits for the user, at most
// `kCommandAnswerTimeout` in all (the bridge gives up on the command's answer then).
inline constexpr std::string_view kDialogTimeoutVariable = "KESTRUNE_HEADLESS_DIALOG_TIMEOUT_MS";
inline constexpr std::chrono::milliseconds kDefaultDialogTimeout{120'000};
std::chrono::milliseconds headless_dialog_timeout();

// Shows a dialog of the headless shell: listed for the bridge, announced to the page with the
// folder it starts in (a save dialog in ~/Downloads when there is one, else the home folder), and
// closed again once answered, or cancelled once no page has been open for `timeout`.
ipc::DialogChoice show_headless_dialog(Shell& shell, const ipc::FileDialog& dialog, std::chrono::milliseconds timeout);

// The bridge action "dialog". A body with `id` (a shown dialog's) and one of `path` (a file-system
// path), `location` (a place that is not one) or `cancel: true` answers that dialog: 409 when it
// is not open. An empty body answers nothing. Either way the answer lists the dialogs shown so far:
// {"shown":[{"id":…,"open":…,"kind":"save","file_name":…,"filters":[{"name":…,"extensions":[…]}]}]}
// (a folder dialog lists only id, open and kind).
IpcResponse answer_dialog(Shell& shell, const nlohmann::json& body);

}  // namespace kestrune::shell
