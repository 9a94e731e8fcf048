/*
 * Answers the page's requests under one path prefix: shell actions, plugin calls and commands.
 * `refusal_from_head` judges host, origin, secret and method; `handle_ipc_request` starts with
 * that check, decodes the name, parses the body and tries the three kinds in that order. Work on
 * the window or the tray goes to the main thread through `call_on_main` while the request's thread
 * waits with a time limit. A command may answer later from elsewhere, through a responder that
 * fills a promise.
 */
#include "shell/ipc_bridge.hpp"

#include <future>

#include <openssl/crypto.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/loopback_host.hpp"
#include "logging/log.hpp"
#include "shell/dialog_queue.hpp"
#include "shell/bridged_shell.hpp"
#include "shell/plugin_calls.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::shell {

namespace {

constexpr auto kShellActionTimeout = std::chrono::seconds(10);

IpcResponse text(int status, std::string body) { return {status, "text/plain; charset=utf-8", std::move(body)}; }
IpcResponse json(std::string body) { return {200, "application/json", std::move(body)}; }

// An empty expected secret matches nothing, so a shell without a secret lets no request in.
// CRYPTO_memcmp takes a time that does not depend on where the texts differ, and it needs equal
// lengths, so the sizes are compared first.
bool same_secret(std::string_view given, const std::string& expected) {
    return given.size() == expected.size() && !expected.empty() &&
           CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// Returns the first match as sent, without percent-decoding. For key "ipc", "a=1&ipc=xy" gives
// "xy", "ipcx=1" does not match because '=' must follow the key, and "ipc=" gives an empty text.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (pair.substr(0, key.size()) == key && pair.size() > key.size() && pair[key.size()] == '=') {
            return std::string(pair.substr(key.size() + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// A body that is no object, a missing key and a value of another type all give the same empty
// result, so callers cannot tell them apart.
std::optional<std::string> string_member(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Unset optional values are left out, except `theme`, which is written as null.
IpcResponse window_state_json(const Window& window) {
    const auto s = window.snapshot();
    util::json::Writer out;
    out.begin_object().member("label", window.label()).member("visible", s.visible).member("minimized", s.minimized);
    out.member("focused", s.focused).key("theme");
    if (s.theme) out.value(theme_name(*s.theme));
    else out.null();
    if (s.title) out.member("title", *s.title);
    // Writes a pair as an array: 800 by 600 becomes [800,600].
    auto pair = [&out](const char* key, const std::optional<std::pair<int, int>>& value) {
        if (!value) return;
        out.key(key).begin_array().value(value->first).value(value->second).end_array();
    };
    pair("size", s.size);
    pair("min_size", s.min_size);
    if (s.background) {
        out.key("background").begin_array();
        for (const int channel : {s.background->r, s.background->g, s.background->b, s.background->a}) out.value(channel);
        out.end_array();
    }
    if (s.effective_theme) out.member("effective_theme", theme_name(*s.effective_theme));
    out.end_object();
    return json(out.take());
}

// Arguments are checked on the request's thread, so a bad request gets its 400 without waiting for
// the main thread.
IpcResponse run_shell_action(BridgedShell& shell, std::string_view action, const nlohmann::json& body) {
    // The work passed in holds copies of the parsed values and a reference to the shell, so it
    // does not depend on the locals of this function.
    auto on_main = [&shell](std::function<IpcResponse()> work) -> IpcResponse {
        auto answer = shell.call_on_main(std::move(work), kShellActionTimeout);
        if (!answer) return text(503, "the shell is exiting");
        return std::move(*answer);
    };

    if (action == "tray_menu") {
        auto id = string_member(body, "id");
        if (!id) return text(400, "tray_menu needs a string `id`");
        return on_main([&shell, id = *id] {
            // Without a tray or a handler nothing happens and the answer is still a 200 with null.
            if (const auto* tray = shell.tray(); tray && tray->on_menu) tray->on_menu(shell, id);
            return json("null");
        });
    }
    if (action == "tray_click") {
        TrayClick click;
        // The default also covers a value of the wrong type: a button of 5 counts as "left", while
        // the string "up" is refused below.
        const auto button = string_member(body, "button").value_or("left");
        const auto state = string_member(body, "state").value_or("up");
        if (button == "left") click.button = MouseButton::Left;
        else if (button == "right") click.button = MouseButton::Right;
        else if (button == "middle") click.button = MouseButton::Middle;
        else return text(400, "tray_click `button` must be \"left\", \"right\" or \"middle\"");
        if (state == "up") click.state = ButtonState::Up;
        else if (state == "down") click.state = ButtonState::Down;
        else return text(400, "tray_click `state` must be \"up\" or \"down\"");
        // Anything but a boolean leaves the default of the click untouched.
        if (body.is_object() && body.contains("double") && body["double"].is_boolean()) click.double_click = body["double"].get<bool>();
        return on_main([&shell, click] {
            if (const auto* tray = shell.tray(); tray && tray->on_click) tray->on_click(shell, click);
            return json("null");
        });
    }
    if (action == "close_requested") {
        return on_main([&shell] {
            // No value means no window; otherwise the answer says whether the handler kept the
            // window open, for example {"prevented":true}.
            const auto prevented = shell.request_close();
            if (!prevented) return text(400, "no window `main`");
            return json(fmt::format("{{\"prevented\":{}}}", *prevented ? "true" : "false"));
        });
    }
    if (action == "theme_changed") {
        auto theme = parse_theme(string_member(body, "theme").value_or(""));
        if (!theme) return text(400, "theme_changed needs `theme` \"light\" or \"dark\"");
        return on_main([&shell, theme = *theme] {
            Window* w = shell.window(app::kMainWindowLabel);
            if (!w) return text(400, "no window `main`");
            // Just tells the handler about the change; the theme stored in the window is not set
            // here.
            WindowEvent event{WindowEventKind::ThemeChanged, theme};
            shell.dispatch_window_event(*w, event);
            return json("null");
        });
    }
    if (action == "minimize") {
        return on_main([&shell] {
            Window* w = shell.window(app::kMainWindowLabel);
            if (!w) return text(400, "no window `main`");
            (void)w->minimize();
            return json("null");
        });
    }
    if (action == "window_state") {
        return on_main([&shell] {
            Window* w = shell.window(app::kMainWindowLabel);
            if (!w) return text(400, "no window `main`");
            return window_state_json(*w);
        });
    }
    // Called straight from the request's thread, unlike the actions above.
    if (action == "dialog") return answer_dialog(shell, body);
    // The shell's own actions are asked last, so they cannot replace a name handled above.
    if (auto own = shell.shell_action(action, body)) return std::move(*own);
    return text(404, fmt::format("unknown shell action `{}`", action));
}

// The command name a path segment carries: strictly percent-decoded, printable UTF-8; none for
// anything else (a stray '%', a control character, a NUL), which names no command exactly.
std::optional<std::string> command_name(std::string_view sent) {
    auto name = util::text::percent_decode_strict(sent);
    if (!name || !util::text::is_valid_utf8(*name)) return std::nullopt;
    // The unsigned type matters: bytes of multi-byte characters are 0x80 and up, and as signed
    // chars they would be negative and fail the test. "%0A" decodes to a line feed and is refused.
    for (const unsigned char c : *name) {
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
    return name;
}

}  // namespace

bool is_ipc_path(std::string_view path) { return path.starts_with(kIpcPrefix); }

// An empty result means the request may go on. The body is not looked at, so the verdict can be
// reached from the head alone.
std::optional<IpcResponse> refusal_from_head(const BridgedShell& shell, const IpcRequest& head) {
    // Any page in the user's browser can reach the loopback port: one of another site carries its
    // own Origin, and one reached through a name that resolves to 127.0.0.1 carries that name as
    // Host. Both are refused before the secret is looked at, so a leaked secret opens nothing to
    // them; the page this program serves sends its own origin and a loopback Host.
    const bool loopback = api::is_visible_ascii_header(head.host) && api::is_loopback_host(head.host);
    if (!loopback || !from_own_page(head.origin, head.host)) {
        // Logs whether the host was a loopback one, not the text that was sent.
        logging::warn(kIpcBridgeTarget, "ipc request from a foreign host or origin refused",
                      {{"event", "ipc.foreign_refused"}, {"loopback_host", loopback}});
        return text(403, std::string(kForeignRefusal));
    }
    if (head.path == kIpcEventsPath) {
        if (head.method != "GET") return text(405, "method not allowed");
        // The browser's EventSource cannot set request headers, so the event stream carries the
        // secret in the query.
        auto secret = query_value(head.query, "ipc");
        if (!secret || !same_secret(*secret, shell.ipc_secret())) return text(401, "missing or invalid ipc secret");
        return std::nullopt;
    }
    if (!head.secret_header || !same_secret(*head.secret_header, shell.ipc_secret())) {
        return text(401, "missing or invalid ipc secret");
    }
    // The method is checked after the secret here but before it for the event stream: a GET on a
    // command with a wrong secret gets 401, a POST on the stream gets 405.
    if (head.method != "POST") return text(405, "method not allowed");
    return std::nullopt;
}

IpcResponse handle_ipc_request(BridgedShell& shell, const IpcRequest& request) {
    if (auto refusal = refusal_from_head(shell, request)) return *refusal;
    if (request.path == kIpcEventsPath) return text(400, "the event stream needs a streaming connection");
    std::string_view sent = request.path;
    // The path must start with the prefix, which `is_ipc_path` tests; removing more than the view
    // holds is undefined behaviour.
    sent.remove_prefix(kIpcPrefix.size());
    // Decoded once, before the permission check and the table see it, so "plugin%3Ashell%7Copen"
    // is judged as the plugin call it names.
    const auto decoded = command_name(sent);
    if (!decoded) return text(400, "invalid command name: it must be percent-encoded printable UTF-8 text");
    std::string_view name = *decoded;

    nlohmann::json body = nlohmann::json::object();
    std::string args_json = "{}";
    // A body that is empty or just white space counts as no arguments and is passed on as {}.
    if (request.body.find_first_not_of(" \t\r\n") != std::string::npos) {
        auto parsed = util::json::parse(request.body);
        if (!parsed) return text(400, fmt::format("invalid arguments: {}", parsed.error().message));
        if (!parsed->is_object()) return text(400, "invalid arguments: expected a JSON object");
        body = std::move(*parsed);
        // Plugins and commands get the text as it was sent; the parsed form is used by the shell
        // actions.
        args_json = request.body;
    }

    // Tested first, so a name with this prefix does not reach the plugins or the command handler.
    // `name` is a view into `decoded`, which outlives its uses here.
    if (name.starts_with(kShellActionPrefix)) {
        name.remove_prefix(kShellActionPrefix.size());
        return run_shell_action(shell, name, body);
    }

    const app::PluginCall plugin{name, app::kMainWindowLabel, app::kMainWindowLabel, from_own_page(request.origin, request.host)};
    // No answer means the name is not taken as a plugin call, and it goes on to the command
    // handler.
    if (auto answer = run_plugin_call(shell.context().authority, plugin, args_json)) {
        return answer->ok ? json(std::move(answer->body)) : text(400, std::move(answer->body));
    }

    // Shared, because a command may keep the responder and answer after this function has given up
    // waiting and returned.
    auto answered = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answered->get_future();
    auto once = std::make_shared<std::once_flag>();
    Responder respond = [answered, once](CommandAnswer answer) {
        // Setting a promise twice throws, so a second answer is dropped.
        std::call_once(*once, [&] { answered->set_value(std::move(answer)); });
    };
    // A desktop shell delivers every call on its main thread: synchronous commands run there and
    // answer before the dispatch returns, the others hand themselves off from there. This thread
    // is a worker of the shared runtime, where a command must not run: one that waits on the
    // runtime, or that ends the program, would wait on itself.
    const auto deadline = std::chrono::steady_clock::now() + kCommandAnswerTimeout;
    auto handled = shell.call_on_main<bool>(
        [&shell, call = Invocation{std::string(name), std::move(args_json)}, respond] {
            const auto& handler = shell.command_handler();
            return handler && handler(shell, call, respond);
        },
        kCommandAnswerTimeout);
    // No value means the main thread gave no result. If the loop still runs, the command was too
    // slow; otherwise the shell is ending and the answer is 503.
    if (!handled) {
        if (shell.loop_running()) return text(400, fmt::format("command `{}` did not answer in time", name));
        return text(503, "the shell is exiting");
    }
    // Must come before the wait: a command nobody handles gives no answer, and the wait would last
    // until the deadline.
    if (!*handled) return text(400, command_not_found_text(name));
    // Both waits share one deadline: if the main thread used a third of the limit, two thirds are
    // left for the answer.
    if (future.wait_until(deadline) != std::future_status::ready) {
        return text(400, fmt::format("command `{}` did not answer in time", name));
    }
    CommandAnswer answer = future.get();
    if (!answer.ok) return text(400, std::move(answer.body));
    return json(std::move(answer.body));
}

}  // namespace kestrune::shell
