#include "shell/dialog_queue.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/paths.hpp"
#include "shell/shell.hpp"
#include "util/json/writer.hpp"

namespace kestrune::shell {

namespace {

constexpr std::string_view kAnswerShape =
    "dialog needs `id` (a shown dialog's number) and one of `path` or `location` (a string) or `cancel` (true)";

IpcResponse refused(int status, std::string text) { return {status, "text/plain; charset=utf-8", std::move(text)}; }

struct DialogAnswer {
    std::uint64_t id = 0;
    ipc::SaveChoice choice;
};

std::optional<DialogAnswer> answer_from(const nlohmann::json& body) {
    const auto string_member = [&](const char* key) -> std::optional<std::string> {
        auto it = body.find(key);
        if (it == body.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
        return it->get<std::string>();
    };
    auto id = body.find("id");
    if (body.size() != 2 || id == body.end() || !id->is_number_integer()) return std::nullopt;
    if (!id->is_number_unsigned() && id->get<std::int64_t>() < 0) return std::nullopt;
    DialogAnswer answer{id->get<std::uint64_t>(), {}};
    if (auto path = string_member("path")) answer.choice = {ipc::SaveChoice::Kind::Path, *path};
    else if (auto location = string_member("location")) answer.choice = {ipc::SaveChoice::Kind::OtherLocation, *location};
    else if (auto cancel = body.find("cancel"); cancel != body.end() && *cancel == true) answer.choice = {};
    else return std::nullopt;
    return answer;
}

void write_filters(util::json::Writer& out, const ipc::SaveDialog& dialog) {
    out.key("filters").begin_array();
    out.begin_object().member("name", dialog.filter_name).key("extensions").begin_array();
    for (const auto& extension : dialog.extensions) out.value(extension);
    out.end_array().end_object();
    out.end_array();
}

std::string shown_json(const std::vector<DialogQueue::Shown>& dialogs) {
    util::json::Writer out;
    out.begin_object().key("shown").begin_array();
    for (const auto& shown : dialogs) {
        out.begin_object().member("id", shown.id).member("open", shown.open).member("file_name", shown.dialog.file_name);
        write_filters(out, shown.dialog);
        out.end_object();
    }
    out.end_array().end_object();
    return out.take();
}

std::string opened_json(std::uint64_t id, const ipc::SaveDialog& dialog, const std::string& folder) {
    util::json::Writer out;
    out.begin_object().member("id", id).member("kind", "save").member("file_name", dialog.file_name);
    out.member("folder", folder);
    write_filters(out, dialog);
    out.end_object();
    return out.take();
}

// Where a save dialog starts, as file managers do: the Downloads folder when there is one.
std::string starting_folder() {
    auto home = platform::profile_dir();
    if (!home) return "/";
    std::error_code ignored;
    if (std::filesystem::is_directory(*home / "Downloads", ignored)) return (*home / "Downloads").string();
    return home->string();
}

}  // namespace

DialogQueue::Entry* DialogQueue::find(std::uint64_t id) {
    for (auto& entry : entries_) {
        if (entry.shown.id == id) return &entry;
    }
    return nullptr;
}

std::uint64_t DialogQueue::open(const ipc::SaveDialog& dialog) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++last_id_;
    entries_.push_back(Entry{Shown{id, dialog, true}, std::nullopt});
    while (entries_.size() > kShownKept && !entries_.front().shown.open) entries_.pop_front();
    return id;
}

ipc::SaveChoice DialogQueue::wait(std::uint64_t id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    Entry* entry = find(id);
    if (!entry) return ipc::SaveChoice{};
    answered_.wait_for(lock, timeout, [&] { return find(id)->answer.has_value(); });
    // Closed either way: a late answer must not reach this dialog or any later one.
    entry = find(id);
    entry->shown.open = false;
    return entry->answer.value_or(ipc::SaveChoice{});
}

bool DialogQueue::answer(std::uint64_t id, ipc::SaveChoice choice) {
    {
        std::lock_guard lock(mutex_);
        Entry* entry = find(id);
        if (!entry || !entry->shown.open || entry->answer) return false;
        entry->answer = std::move(choice);
    }
    answered_.notify_all();
    return true;
}

std::vector<DialogQueue::Shown> DialogQueue::shown() const {
    std::lock_guard lock(mutex_);
    std::vector<Shown> out;
    for (const auto& entry : entries_) out.push_back(entry.shown);
    return out;
}

ipc::SaveChoice show_headless_save_dialog(Shell& shell, const ipc::SaveDialog& dialog, std::chrono::milliseconds timeout) {
    auto queue = dialog_queue(shell);
    const std::uint64_t id = queue->open(dialog);
    (void)shell.emit(kDialogOpenedEvent, opened_json(id, dialog, starting_folder()));
    auto choice = queue->wait(id, timeout);
    (void)shell.emit(kDialogClosedEvent, fmt::format("{{\"id\":{}}}", id));
    return choice;
}

std::shared_ptr<DialogQueue> dialog_queue(Shell& shell) {
    if (auto queue = shell.state<DialogQueue>()) return queue;
    return shell.manage(std::make_shared<DialogQueue>());
}

IpcResponse answer_dialog(Shell& shell, const nlohmann::json& body) {
    auto queue = dialog_queue(shell);
    if (!body.empty()) {
        auto answer = answer_from(body);
        if (!answer) return refused(400, std::string(kAnswerShape));
        if (!queue->answer(answer->id, std::move(answer->choice))) {
            return refused(409, fmt::format("dialog {} is not open: it was answered, timed out or never shown", answer->id));
        }
    }
    return {200, "application/json", shown_json(queue->shown())};
}

}  // namespace kestrune::shell
