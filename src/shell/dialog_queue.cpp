#include "shell/dialog_queue.hpp"

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"
#include "util/json/writer.hpp"

namespace kestrune::shell {

namespace {

constexpr std::string_view kAnswerShape = "dialog needs one of `path` or `location` (a string) or `cancel` (true)";

IpcResponse refused(std::string_view text) { return {400, "text/plain; charset=utf-8", std::string(text)}; }

std::optional<ipc::SaveChoice> choice_from(const nlohmann::json& body) {
    const auto string_member = [&](const char* key) -> std::optional<std::string> {
        auto it = body.find(key);
        if (it == body.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
        return it->get<std::string>();
    };
    if (body.size() != 1) return std::nullopt;
    if (auto path = string_member("path")) return ipc::SaveChoice{ipc::SaveChoice::Kind::Path, *path};
    if (auto location = string_member("location")) return ipc::SaveChoice{ipc::SaveChoice::Kind::OtherLocation, *location};
    if (auto cancel = body.find("cancel"); cancel != body.end() && *cancel == true) return ipc::SaveChoice{};
    return std::nullopt;
}

std::string shown_json(const std::vector<ipc::SaveDialog>& dialogs) {
    util::json::Writer out;
    out.begin_object().key("shown").begin_array();
    for (const auto& dialog : dialogs) {
        out.begin_object().member("file_name", dialog.file_name).key("filters").begin_array();
        out.begin_object().member("name", dialog.filter_name).key("extensions").begin_array();
        for (const auto& extension : dialog.extensions) out.value(extension);
        out.end_array().end_object();
        out.end_array().end_object();
    }
    out.end_array().end_object();
    return out.take();
}

}  // namespace

void DialogQueue::answer(ipc::SaveChoice choice) {
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(choice));
    }
    answered_.notify_one();
}

ipc::SaveChoice DialogQueue::show_save(const ipc::SaveDialog& dialog, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    shown_.push_back(dialog);
    if (!answered_.wait_for(lock, timeout, [this] { return !answers_.empty(); })) return ipc::SaveChoice{};
    ipc::SaveChoice choice = std::move(answers_.front());
    answers_.pop_front();
    return choice;
}

std::vector<ipc::SaveDialog> DialogQueue::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::shared_ptr<DialogQueue> dialog_queue(Shell& shell) {
    if (auto queue = shell.state<DialogQueue>()) return queue;
    return shell.manage(std::make_shared<DialogQueue>());
}

IpcResponse answer_dialog(Shell& shell, const nlohmann::json& body) {
    auto queue = dialog_queue(shell);
    if (!body.empty()) {
        auto choice = choice_from(body);
        if (!choice) return refused(kAnswerShape);
        queue->answer(std::move(*choice));
    }
    return {200, "application/json", shown_json(queue->shown())};
}

}  // namespace kestrune::shell
