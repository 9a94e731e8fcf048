/*
 * Serves MCP over HTTP in two stages. Transport::head judges a request by its headers and either
 * answers it at once or returns a NeedBody, whose finish_later goes on when the body has been read
 * or has failed. There post parses the body and chooses how it is answered: on the current thread,
 * later through the protocol, or on a thread of the call queue. messages builds the reply, and
 * open_session creates the session that later requests must name. Callbacks still pending hold the
 * Transport by shared_ptr, but its parts are plain references and pointers.
 */
#include "mcp_server/http_transport.hpp"

#include <exception>

#include <fmt/format.h>

#include "api/loopback_host.hpp"
#include "logging/log.hpp"
#include "mcp_server/activity_reporter.hpp"
#include "mcp_server/call_queue.hpp"
#include "mcp_server/json_rpc.hpp"
#include "mcp_server/protocol.hpp"
#include "mcp_server/request_checks.hpp"
#include "mcp_server/route_client.hpp"
#include "mcp_server/sessions.hpp"
#include "mcp_server/token_book.hpp"

namespace kestrune::mcp_server {
namespace {

using net::HttpRequest;
using net::HttpResponse;

// The JSON-RPC code servers use for a refusal of the transport itself (no session, no bearer).
constexpr int kTransportError = -32000;
// The code MCP servers answer an unknown session with.
constexpr int kSessionNotFound = -32001;

// The error has a null id because a refusal is not tied to the id of a message in the body.
HttpResponse refuse(int status, int code, std::string message) {
    HttpResponse response;
    response.status = status;
    response.headers.set("Content-Type", "application/json");
    response.body = rpc::error_reply(nullptr, rpc::Error{code, std::move(message)});
    return response;
}

HttpResponse unauthorized(std::string message) {
    HttpResponse response = refuse(401, kTransportError, std::move(message));
    response.headers.set("WWW-Authenticate", "Bearer realm=\"kestrune\"");
    return response;
}

// A bearer that opens no project is refused as the wrong token it is, not as a request for a
// sign-in: 403, whose challenge names no authorization server, so that clients (the MCP Inspector
// among them) report the refusal instead of starting an OAuth discovery that finds nothing.
HttpResponse wrong_token() {
    constexpr std::string_view kWhy = "this token opens no Kestrune project (a wrong or rotated token)";
    HttpResponse response = refuse(403, kTransportError,
                                   fmt::format("Forbidden: {}: use the token in the project's MCP configuration", kWhy));
    response.headers.set("WWW-Authenticate",
                         fmt::format("Bearer realm=\"kestrune\", error=\"invalid_token\", error_description=\"{}\"", kWhy));
    return response;
}

// What the SDKs show of a 404 is its body: it says what to do.
HttpResponse session_not_found() {
    return refuse(404, kSessionNotFound,
                  fmt::format("Session not found: it ended, or expired after {} hours unused; send initialize again "
                              "(without Mcp-Session-Id) to start a new session",
                              std::chrono::duration_cast<std::chrono::hours>(kSessionIdleLimit).count()));
}

// For a lone JSON answer replies must not be empty, since front() is taken; messages turns an
// empty list into 202 before it gets here. An event stream carries a batch as one event per reply,
// not as an array. Each reply fills a single data line, so it must contain no line break.
HttpResponse answered(int status, AnswerForm form, std::vector<std::string> replies, bool batch) {
    HttpResponse response;
    response.status = status;
    if (form == AnswerForm::EventStream) {
        response.headers.set("Content-Type", "text/event-stream");
        response.headers.set("Cache-Control", "no-cache");
        for (const auto& reply : replies) response.body += fmt::format("event: message\ndata: {}\n\n", reply);
    } else {
        response.headers.set("Content-Type", "application/json");
        response.body = batch ? rpc::batch_reply(replies) : std::move(replies.front());
    }
    return response;
}

// What throws while a request is answered is a fault of this server: the client still gets a
// JSON-RPC error naming it, not a bare 500 with the connection closed.
HttpResponse failed_internally(const std::exception_ptr& thrown) {
    // This text stands when what was thrown is not a std::exception.
    std::string what = "unknown exception";
    try {
        // Rethrowing is how the content of an exception_ptr is reached; the handlers below catch
        // it again at once.
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    logging::error(kHttpLogTarget, "MCP request failed", {{"error", what}});
    return refuse(500, rpc::kInternalError, fmt::format("Internal error: {}", what));
}

HttpResponse accepted() {
    HttpResponse response;
    response.status = 202;
    return response;
}

// Must be created through a shared_ptr, as mcp_http_handler does: shared_from_this throws
// otherwise. The callbacks use it to keep the object alive until they have answered.
class Transport : public std::enable_shared_from_this<Transport> {
public:
    explicit Transport(HttpTransportParts parts) : parts_(parts) {}

    net::HeadResult head(HttpRequest request) {
        if (request.path != kMcpPath) return refuse(404, kTransportError, "Not Found: the MCP endpoint is /mcp");
        if (const std::string* host = request.headers.find("Host"); host && !api::is_loopback_host(*host)) {
            logging::warn(kHttpLogTarget, "MCP request with a non-loopback Host refused");
            return refuse(403, kTransportError, "Forbidden: this server answers only requests addressed to 127.0.0.1");
        }
        // A request without Origin goes on, since clients other than browsers usually send none.
        if (const std::string* origin = request.headers.find("Origin"); origin && !is_loopback_origin(*origin)) {
            logging::warn(kHttpLogTarget, "MCP request from a non-loopback browser origin refused");
            return refuse(403, kTransportError, "Forbidden: requests from web pages of other origins are refused");
        }
        const std::string* authorization = request.headers.find("Authorization");
        auto bearer = authorization ? bearer_token(*authorization) : std::nullopt;
        if (!bearer) return unauthorized("Unauthorized: send the project's MCP token as Authorization: Bearer <token>");
        if (!parts_.book.project_for(*bearer)) {
            logging::warn(kHttpLogTarget, "MCP request with a token that opens no project refused");
            return wrong_token();
        }
        // Taken before the checks on Content-Type and Accept, because ending a session needs only
        // headers.
        if (request.method == "DELETE") return end_session(request, *bearer);
        if (request.method != "POST") {
            HttpResponse response = refuse(405, kTransportError, "Method Not Allowed: POST requests, DELETE ends a session");
            response.headers.set("Allow", "POST, DELETE");
            return response;
        }
        const std::string* content_type = request.headers.find("Content-Type");
        if (content_type == nullptr || !is_json_content_type(*content_type)) {
            return refuse(415, kTransportError, "Unsupported Media Type: send JSON-RPC as application/json");
        }
        const AnswerForm form = answer_form(request.headers.find("Accept"));
        if (form == AnswerForm::Unacceptable) {
            return refuse(406, kTransportError, "Not Acceptable: accept application/json or text/event-stream");
        }
        if (const std::string* version = request.headers.find(kProtocolVersionHeader); version && !is_supported_version(*version)) {
            return refuse(400, kTransportError, fmt::format("Bad Request: unsupported MCP-Protocol-Version {}", *version));
        }
        // Stays null when no session header was sent. That cannot be refused yet: only the body
        // shows whether the request is an initialize, so messages decides.
        std::shared_ptr<const Session> session;
        if (const std::string* id = request.headers.find(kSessionHeader)) {
            session = parts_.sessions.find(*id, SessionTable::Clock::now());
            // A session opened with another bearer gets the same answer as an unknown id, so the
            // reply does not reveal that the id exists.
            if (!session || session->bearer != *bearer) return session_not_found();
        }
        // Stopped when the client leaves before its answer: the call in flight is abandoned.
        auto gone = std::make_shared<std::stop_source>();
        // The scope's client is set later, from the session, just before the protocol is asked for
        // an answer.
        CallScope scope{*bearer, {}, related_project(request), gone->get_token()};
        net::NeedBody need;
        need.limit = kMaxBodyBytes;
        // The callback shares ownership of the stop source, so it can still signal after head has
        // returned.
        need.client_gone = [gone] { gone->request_stop(); };
        // Captures what the checks found, because request itself ends with head. The lambda is
        // mutable since scope is moved out of it, which makes it good for one run.
        need.finish_later = [self = shared_from_this(), form, session, scope = std::move(scope),
                             has_session_header = request.headers.find(kSessionHeader) != nullptr](
                                net::BodyRead body, net::Reply reply) mutable {
            try {
                // reply goes in as a copy, so the handler below still has one to answer with if
                // post throws.
                self->post(std::move(body), form, session, has_session_header, std::move(scope), reply);
            } catch (...) {
                // Answered already when the throw came after the reply: the first answer stands.
                reply(failed_internally(std::current_exception()));
            }
        };
        return need;
    }

private:
    static std::optional<std::string> related_project(const HttpRequest& request) {
        const std::string* value = request.headers.find(kRelatedProjectHeader);
        // An empty header counts as none.
        if (value == nullptr || value->empty()) return std::nullopt;
        return *value;
    }

    HttpResponse end_session(const HttpRequest& request, const std::string& bearer) {
        const std::string* id = request.headers.find(kSessionHeader);
        if (id == nullptr) return refuse(400, kTransportError, "Bad Request: Mcp-Session-Id header is required");
        auto session = parts_.sessions.find(*id, SessionTable::Clock::now());
        if (!session || session->bearer != bearer) return session_not_found();
        parts_.sessions.close(*id);
        // The shared_ptr found above still holds the session, so the client's name can be read
        // after the close.
        logging::info(kHttpLogTarget, "MCP session ended", {{"client_name", session->client.name}});
        HttpResponse response;
        response.status = 200;
        return response;
    }

    void post(net::BodyRead body, AnswerForm form, std::shared_ptr<const Session> session, bool has_session_header,
              CallScope scope, net::Reply reply) {
        // Both failed reads are answered before parsing, as there is no complete body to parse.
        if (body.status == net::BodyRead::Status::TooLarge) {
            reply(refuse(413, kTransportError, fmt::format("Payload Too Large: at most {} bytes", kMaxBodyBytes)));
            return;
        }
        if (body.status == net::BodyRead::Status::Failed) {
            reply(refuse(400, kTransportError, "Bad Request: the body did not arrive"));
            return;
        }
        // Held by shared_ptr so that a queued call can go on using the messages after post has
        // returned.
        auto incoming = std::make_shared<rpc::Incoming>(rpc::read_incoming(body.body));
        // A lone message that could not be read has its error reply ready; it goes out with 400
        // and as JSON even if the client asked for an event stream. In a batch such an item does
        // not stop the others: messages puts its error among the replies.
        if (!incoming->batch && !incoming->items.front().message) {
            reply(answered(400, AnswerForm::Json, {std::move(*incoming->items.front().reply)}, false));
            return;
        }
        // One tools/call request is enough to send the whole body to the queue, so a batch of a
        // ping and a tool call is answered as a whole from one queue thread.
        bool calls_tool = false;
        for (const auto& item : incoming->items) {
            calls_tool = calls_tool || (item.message && item.message->kind == rpc::Message::Kind::Request &&
                                        item.message->method == "tools/call");
        }
        if (!calls_tool) {
            reply(messages(*incoming, form, session, has_session_header, std::move(scope)));
            return;
        }
        // Only a lone call with a session can be answered later, as the callback gives exactly one
        // reply. A call without a session goes on to messages, which refuses it.
        if (session && !incoming->batch) {
            // Set here because this path bypasses messages, which otherwise fills it in.
            scope.client = session->client;
            // True means the protocol has taken the call and will answer through the callback; on
            // false the call goes to the queue below. The callback copies reply because that
            // second path still needs it.
            const bool later = parts_.protocol.answer_later(*incoming->items.front().message, scope,
                                                            [form, reply](std::string answer) {
                                                                reply(answered(200, form, {std::move(answer)}, false));
                                                            });
            if (later) return;
        }
        // bearer and stop are copied out first: the lambda below moves scope, and the order in
        // which a call's arguments are evaluated is not fixed, so reading them from scope in the
        // same call could find them emptied.
        const std::string bearer = scope.bearer;
        const std::stop_token stop = scope.stop;
        parts_.calls.submit(bearer, stop, [self = shared_from_this(), incoming, form, session, has_session_header,
                                           scope = std::move(scope), reply = std::move(reply)]() mutable {
            // Work given to the queue must not throw, and the handler in finish_later no longer
            // covers code that runs on another thread.
            try {
                reply(self->messages(*incoming, form, session, has_session_header, std::move(scope)));
            } catch (...) {
                reply(failed_internally(std::current_exception()));
            }
        });
    }

    HttpResponse messages(rpc::Incoming& incoming, AnswerForm form, const std::shared_ptr<const Session>& session,
                          bool has_session_header, CallScope scope) {
        const rpc::Message* initialize = nullptr;
        for (const auto& item : incoming.items) {
            // Only a request counts: a notification named initialize has no id to answer and opens
            // no session.
            if (item.message && item.message->kind == rpc::Message::Kind::Request && item.message->method == "initialize") {
                initialize = &*item.message;
            }
        }
        // Looked at before the session is required, since initialize is the one request that comes
        // without one.
        if (initialize != nullptr) {
            if (incoming.batch) return refuse(400, rpc::kInvalidRequest, "Bad Request: initialize must not be part of a batch");
            if (has_session_header) return refuse(400, rpc::kInvalidRequest, "Bad Request: initialize must not carry Mcp-Session-Id");
            return open_session(*initialize, form, std::move(scope));
        }
        // Reached without a session when the header was absent; an unknown id was already refused
        // in head.
        if (!session) return refuse(400, kTransportError, "Bad Request: Mcp-Session-Id header is required");
        scope.client = session->client;
        std::vector<std::string> replies;
        for (auto& item : incoming.items) {
            // Replies keep the order of the items, with the errors prepared for unreadable ones in
            // their places. Messages the protocol gives no answer to add nothing.
            if (item.reply) {
                replies.push_back(std::move(*item.reply));
            } else if (auto reply = parts_.protocol.answer(*item.message, scope)) {
                replies.push_back(std::move(*reply));
            }
        }
        // Two notifications in a batch give 202 with no body; a request and a notification give an
        // array of one answer when the form is JSON.
        if (replies.empty()) return accepted();
        return answered(200, form, std::move(replies), incoming.batch);
    }

    HttpResponse open_session(const rpc::Message& message, AnswerForm form, CallScope scope) {
        auto handshake = read_initialize(message.params);
        // A handshake that fails is answered with 200 and a JSON-RPC error under the message's own
        // id, and no session is opened.
        if (!handshake) return answered(200, form, {rpc::error_reply(message.id, handshake.error())}, false);
        auto session = parts_.sessions.open(scope.bearer, handshake->client, handshake->protocol_version,
                                            SessionTable::Clock::now());
        if (!session) return refuse(500, rpc::kInternalError, "Internal Server Error: no session id could be made");
        logging::info(kHttpLogTarget, "MCP session started",
                      {{"client_name", handshake->client.name},
                       {"client_version", handshake->client.version},
                       {"protocol_version", handshake->protocol_version}});
        // Reported only once the session exists, so a failed handshake is never announced as a
        // client.
        if (parts_.reporter) parts_.reporter->report(scope.bearer, handshake->client, true);
        HttpResponse response = answered(200, form, {rpc::result_reply(message.id, initialize_result(*handshake))}, false);
        // The client learns its session id from this header alone and must send it with its later
        // requests.
        response.headers.set(std::string(kSessionHeader), session->id);
        return response;
    }

    HttpTransportParts parts_;
};

}  // namespace

net::HttpHandler mcp_http_handler(HttpTransportParts parts) {
    // One Transport serves all requests: copies of the returned handler share it through the
    // captured pointer.
    auto transport = std::make_shared<Transport>(parts);
    return [transport](HttpRequest head) { return transport->head(std::move(head)); };
}

}  // namespace kestrune::mcp_server
