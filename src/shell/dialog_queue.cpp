/*
 * Shows file dialogs through a page instead of a native window. `show_headless_dialog` queues a
 * dialog, emits an event and blocks its thread, while `answer_dialog` runs on another thread and
 * wakes it with the page's choice. Both meet in the one `DialogQueue` kept in the shell's state,
 * whose mutex guards the entries and whose condition variable carries the wake-up. A dialog goes
 * from open to answered to closed, or straight to closed when its time runs out, and it takes one
 * answer at most.
 */
#include "shell/dialog_queue.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/env_settings.hpp"
#include "platform/paths.hpp"
#include "shell/bridged_shell.hpp"
#include "shell/shell.hpp"
#include "util/json/writer.hpp"

namespace kestrune::shell {

namespace {

// How often an unanswered dialog looks whether a page is still open.
constexpr std::chrono::milliseconds kPageCheckPeriod{1000};

constexpr std::string_view kAnswerShape =
    "dialog needs `id` (a shown dialog's number) and one of `path` or `location` (a string) or `cancel` (true)";

IpcResponse refused(int status, std::string text) { return {status, "text/plain; charset=utf-8", std::move(text)}; }

// A parsed request body. A default `choice` stands for cancel, the same value a dialog gets when
// nobody answers.
struct DialogAnswer {
    std::uint64_t id = 0;
    ipc::DialogChoice choice;
};

std::optional<DialogAnswer> answer_from(const nlohmann::json& body) {
    const auto string_member = [&](const char* key) -> std::optional<std::string> {
        // An empty string counts as absent, so {"id":3,"path":""} is refused instead of choosing
        // an empty path.
        auto it = body.find(key);
        if (it == body.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
        return it->get<std::string>();
    };
    auto id = body.find("id");
    // Exactly two members, so the choice is never ambiguous:
    // {"id":3,"path":"/tmp/a","cancel":true} has three and is refused. A fractional id such as 3.0
    // is not an integer to the JSON library and fails too.
    if (body.size() != 2 || id == body.end() || !id->is_number_integer()) return std::nullopt;
    // The library keeps signed and unsigned integers apart. A negative id must be stopped here, or
    // the conversion below would wrap it to a huge number.
    if (!id->is_number_unsigned() && id->get<std::int64_t>() < 0) return std::nullopt;
    DialogAnswer answer{id->get<std::uint64_t>(), {}};
    if (auto path = string_member("path")) answer.choice = {ipc::DialogChoice::Kind::Path, *path};
    else if (auto location = string_member("location")) answer.choice = {ipc::DialogChoice::Kind::OtherLocation, *location};
    else if (auto cancel = body.find("cancel"); cancel != body.end() && *cancel == true) answer.choice = {};
    else return std::nullopt;
    return answer;
}

std::string_view kind_text(const ipc::FileDialog& dialog) {
    return dialog.kind == ipc::DialogKind::Folder ? "folder" : "save";
}

// A save dialog's suggested name and filter; a folder dialog has neither.
void write_save_members(util::json::Writer& out, const ipc::FileDialog& dialog) {
    // The filter list holds a single object, which gathers all the dialog's extensions under one
    // name.
    if (dialog.kind != ipc::DialogKind::Save) return;
    out.member("file_name", dialog.file_name);
    out.key("filters").begin_array();
    out.begin_object().member("name", dialog.filter_name).key("extensions").begin_array();
    for (const auto& extension : dialog.extensions) out.value(extension);
    out.end_array().end_object();
    out.end_array();
}

// Lists closed dialogs as well, told apart by `open`. The starting folder is not part of this
// list; it is sent in the opened event alone.
std::string shown_json(const std::vector<DialogQueue::Shown>& dialogs) {
    util::json::Writer out;
    out.begin_object().key("shown").begin_array();
    for (const auto& shown : dialogs) {
        out.begin_object().member("id", shown.id).member("open", shown.open).member("kind", kind_text(shown.dialog));
        write_save_members(out, shown.dialog);
        out.end_object();
    }
    out.end_array().end_object();
    return out.take();
}

std::string opened_json(std::uint64_t id, const ipc::FileDialog& dialog, const std::string& folder) {
    util::json::Writer out;
    out.begin_object().member("id", id).member("kind", kind_text(dialog));
    out.member("folder", folder);
    write_save_members(out, dialog);
    out.end_object();
    return out.take();
}

// Where a dialog starts, as file managers do: a save dialog in the Downloads folder when there is
// one, a folder dialog in the home folder.
std::string starting_folder(const ipc::FileDialog& dialog) {
    auto home = platform::profile_dir();
    if (!home) return "/";
    std::error_code ignored;
    // The overload with an error code is used so that an unreadable folder counts as missing
    // instead of throwing.
    if (dialog.kind == ipc::DialogKind::Save && std::filesystem::is_directory(*home / "Downloads", ignored)) {
        return (*home / "Downloads").string();
    }
    return home->string();
}

}  // namespace

// The caller must hold `mutex_` and must not use the pointer after releasing it, since `open` may
// drop entries in between.
DialogQueue::Entry* DialogQueue::find(std::uint64_t id) {
    for (auto& entry : entries_) {
        if (entry.shown.id == id) return &entry;
    }
    return nullptr;
}

std::uint64_t DialogQueue::open(const ipc::FileDialog& dialog) {
    std::lock_guard lock(mutex_);
    // Ids rise and are not reused within a queue, so an answer meant for an old dialog cannot
    // match a newer one.
    const std::uint64_t id = ++last_id_;
    // Closed entries are then trimmed from the front down to `kShownKept`. Trimming stops at the
    // first open one, because a thread may still be waiting on it, so the queue can grow past that
    // number while an old dialog stays open.
    entries_.push_back(Entry{Shown{id, dialog, true}, std::nullopt});
    while (entries_.size() > kShownKept && !entries_.front().shown.open) entries_.pop_front();
    return id;
}

bool DialogQueue::await_answer(std::uint64_t id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!find(id)) return false;
    // The predicate looks the entry up again on each wake-up, as the mutex is free during the
    // wait. It may dereference the result because `open` drops closed entries only, so a dialog
    // still being waited on stays in the queue.
    return answered_.wait_for(lock, timeout, [&] { return find(id)->answer.has_value(); });
}

ipc::DialogChoice DialogQueue::close(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    Entry* entry = find(id);
    if (!entry) return ipc::DialogChoice{};
    // Closed either way: a late answer must not reach this dialog or any later one.
    entry->shown.open = false;
    // An answer that came in after the last wait ended but before this lock is still returned, so
    // a page told that its answer was accepted is not overruled by the timeout.
    return entry->answer.value_or(ipc::DialogChoice{});
}

bool DialogQueue::answer(std::uint64_t id, ipc::DialogChoice choice) {
    {
        std::lock_guard lock(mutex_);
        Entry* entry = find(id);
        // The first answer wins. An answered dialog remains open until its waiter closes it, so
        // `open` alone would let a second answer overwrite the first.
        if (!entry || !entry->shown.open || entry->answer) return false;
        entry->answer = std::move(choice);
    }
    // Wakes every waiter because all dialogs share one condition variable: waking a single thread
    // could pick one waiting on another id, and the right one would sleep on.
    answered_.notify_all();
    return true;
}

std::vector<DialogQueue::Shown> DialogQueue::shown() const {
    // Returns copies, so the caller can build its JSON without holding the mutex.
    std::lock_guard lock(mutex_);
    std::vector<Shown> out;
    for (const auto& entry : entries_) out.push_back(entry.shown);
    return out;
}

std::chrono::milliseconds headless_dialog_timeout() {
    // A day at most keeps the deadline arithmetic far from overflow.
    constexpr std::uint64_t kLongestMs = 24ull * 3600 * 1000;
    return std::chrono::milliseconds(core::env_setting<std::uint64_t>(
        kDialogTimeoutVariable, static_cast<std::uint64_t>(kDefaultDialogTimeout.count()), [](std::string_view text) {
            auto ms = core::parse_unsigned_setting(text);
            // Zero, text that is no number and values above 86400000 are turned down here, so the
            // timeout is at least one millisecond.
            if (!ms || *ms == 0 || *ms > kLongestMs) return std::optional<std::uint64_t>{};
            return ms;
        }));
}

ipc::DialogChoice show_headless_dialog(Shell& shell, const ipc::FileDialog& dialog, std::chrono::milliseconds timeout) {
    auto queue = dialog_queue(shell);
    // Queued before the event goes out, so a page that answers the moment it hears of the dialog
    // finds the entry.
    const std::uint64_t id = queue->open(dialog);
    (void)shell.emit(kDialogOpenedEvent, opened_json(id, dialog, starting_folder(dialog)));
    // The unattended time counts only while no page listens: a page that is open draws the dialog
    // and its user may take a while.
    auto* headless = dynamic_cast<BridgedShell*>(&shell);
    // The wait is cut into slices so that page presence can be checked in between. With a timeout
    // of 200 ms the slice is 200 ms, not a full second, so a short timeout is not overshot.
    const auto look_again = std::min<std::chrono::milliseconds>(timeout, kPageCheckPeriod);
    const auto shown_at = std::chrono::steady_clock::now();
    auto attended_at = shown_at;
    while (!queue->await_answer(id, look_again)) {
        const auto now = std::chrono::steady_clock::now();
        // Each look with a page listening restarts the unattended time. With a timeout of 5 s and
        // a page last seen at 20 s, the wait ends near 25 s. A shell that is not a `BridgedShell`
        // leaves the pointer null, and the time then runs from the showing.
        if (headless && headless->events().has_subscribers()) attended_at = now;
        // The second limit runs from the showing and ignores attendance, so even a page left open
        // cannot hold the dialog beyond `kCommandAnswerTimeout`.
        if (now - attended_at >= timeout || now - shown_at >= kCommandAnswerTimeout) break;
    }
    // Closed before the closing event is emitted, so a page that asks for the list on hearing it
    // sees the dialog as no longer open.
    auto choice = queue->close(id);
    (void)shell.emit(kDialogClosedEvent, fmt::format("{{\"id\":{}}}", id));
    return choice;
}

std::shared_ptr<DialogQueue> dialog_queue(Shell& shell) {
    if (auto queue = shell.state<DialogQueue>()) return queue;
    return shell.manage(std::make_shared<DialogQueue>());
}

IpcResponse answer_dialog(Shell& shell, const nlohmann::json& body) {
    auto queue = dialog_queue(shell);
    // An empty body is a plain request for the list. A body with an answer gets the same list
    // after the answer is taken, where the dialog may still show as open until its waiting thread
    // closes it.
    if (!body.empty()) {
        auto answer = answer_from(body);
        if (!answer) return refused(400, std::string(kAnswerShape));
        // A well-formed answer that comes too late or names an unknown id gets 409, which lets the
        // page tell it from a malformed one at 400.
        if (!queue->answer(answer->id, std::move(answer->choice))) {
            return refused(409, fmt::format("dialog {} is not open: it was answered, timed out or never shown", answer->id));
        }
    }
    return {200, "application/json", shown_json(queue->shown())};
}

}  // namespace kestrune::shell
