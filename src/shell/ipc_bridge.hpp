// The headless shell's bridge: desktop commands, window events and injected shell actions over
// the local API's /ipc routes.
//
// - `POST /ipc/<command>` with header `X-Kestrune-Ipc: <secret>` and the JSON arguments as body
//   (empty body = `{}`): 200 with the command's JSON result, or 400 text/plain with its error text
//   ("Command {} not found" for an unknown name). Plugin commands ("plugin:…") are judged by the
//   command authority first (shell/plugin_calls.hpp).
// - `GET /ipc/events?ipc=<secret>`: server-sent events, one frame per window event.
// - `POST /ipc/__shell/<action>`: what a desktop shell would deliver (tray menu and clicks, close
//   requests, theme changes, dialog answers); actions run on the main thread like the real ones.
//   A shell may answer actions of its own first (`BridgedShell::shell_action`).
// A request whose Host is not the loopback host, or that carries an Origin other than this
// server's own ("http://" + its Host), gets 403 `kForeignRefusal` from the head alone, whatever
// secret it carries. A missing or wrong secret then gets 401, before any body is read. At most `EventHub::kMaxSubscribers` event streams are open at once; a
// further one gets 429.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::shell {

class BridgedShell;

inline constexpr std::string_view kIpcSecretHeader = "X-Kestrune-Ipc";
inline constexpr std::string_view kIpcPrefix = "/ipc/";
inline constexpr std::string_view kIpcEventsPath = "/ipc/events";
inline constexpr std::string_view kShellActionPrefix = "__shell/";
inline constexpr std::string_view kIpcBridgeTarget = "kestrune_lib::shell::ipc_bridge";
inline constexpr std::string_view kForeignRefusal =
    "the desktop-command bridge answers only the program's own page on the loopback host";

struct IpcRequest {
    std::string method;                       // "POST", "GET", ...
    std::string path;                         // without the query
    std::string query;                        // after "?", may be empty
    std::optional<std::string> secret_header; // the X-Kestrune-Ipc value
    std::optional<std::string> origin;        // the Origin header, when a browser sent one
    std::string host;                         // the Host header
    std::string body;
};

struct IpcResponse {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

// True for paths the bridge owns ("/ipc/..." ).
bool is_ipc_path(std::string_view path);

// Answers one non-streaming request; blocks while a command or a shell action runs. Commands and
// shell actions run on the shell's main thread, never on the calling one; once an exit is under
// way they are refused with 503.
IpcResponse handle_ipc_request(BridgedShell& shell, const IpcRequest& request);

// What the head alone (method, path, query, Host, Origin, secret header) decides: the refusal to
// send (403 for a foreign Host or Origin, 401 for a missing or wrong secret, then 405 for a wrong
// method), or none when the request may go on: its body may then be read, or for
// `GET /ipc/events` the stream opened.
std::optional<IpcResponse> refusal_from_head(const BridgedShell& shell, const IpcRequest& head);

// How long a command may take before the bridge gives up on its answer.
inline constexpr std::chrono::minutes kCommandAnswerTimeout{10};

}  // namespace kestrune::shell
