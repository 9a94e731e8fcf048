/*
 * Reads bytes from a descriptor, cuts them into lines and answers each line before the next is
 * handled, so replies leave in the order of the requests. One session object lives for the whole
 * run and keeps the call scope: the bearer is set at the start, the client's name and version once
 * an `initialize` succeeds. Other messages go to the protocol with that scope.
 */
#include "mcp_server/stdio_transport.hpp"

#include <cerrno>
#include <unistd.h>

#include "logging/log.hpp"
#include "mcp_server/activity_reporter.hpp"
#include "mcp_server/protocol.hpp"

namespace kestrune::mcp_server {
namespace {

constexpr std::string_view kLogTarget = "kestrune_mcp::stdio";
constexpr std::size_t kReadChunk = 64 * 1024;
// A line longer than this is not a message anyone sends; it is answered as a parse error.
constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

void write_line(int out, std::string text) {
    text.push_back('\n');
    std::string_view rest = text;
    while (!rest.empty()) {
        // A write may take only part of the line, as on a pipe, so the loop goes on from the first
        // unsent byte. An interrupted write is tried again; after another error the rest of the
        // line is dropped.
        const ssize_t n = ::write(out, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

class StdioSession {
public:
    StdioSession(Protocol& protocol, const std::string& bearer, ActivityReporter* reporter, int out)
        : protocol_(protocol), reporter_(reporter), out_(out) {
        scope_.bearer = bearer;
    }

    void line(std::string_view text) {
        // Blank lines get no answer. '\r' counts as blank, so an empty line ending in CRLF is
        // skipped too.
        if (text.find_first_not_of(" \t\r") == std::string_view::npos) return;
        rpc::Incoming incoming = rpc::read_incoming(text);
        std::vector<std::string> replies;
        for (auto& item : incoming.items) {
            if (item.reply) {
                replies.push_back(std::move(*item.reply));
            } else if (auto reply = answer(*item.message)) {
                replies.push_back(std::move(*reply));
            }
        }
        if (replies.empty()) return;
        // A batch with a single reply still goes through `batch_reply`; a line that yields no
        // replies writes nothing at all.
        write_line(out_, incoming.batch ? rpc::batch_reply(replies) : std::move(replies.front()));
    }

private:
    std::optional<std::string> answer(const rpc::Message& message) {
        // An `initialize` request is handled here because it changes `scope_`, which later calls
        // are answered with. If its parameters are refused, the scope stays as it was.
        if (message.kind != rpc::Message::Kind::Request || message.method != "initialize") {
            return protocol_.answer(message, scope_);
        }
        auto handshake = read_initialize(message.params);
        if (!handshake) return rpc::error_reply(message.id, handshake.error());
        scope_.client = handshake->client;
        logging::info(kLogTarget, "MCP session started",
                      {{"client_name", handshake->client.name},
                       {"client_version", handshake->client.version},
                       {"protocol_version", handshake->protocol_version}});
        if (reporter_ && !scope_.bearer.empty()) reporter_->report(scope_.bearer, scope_.client, true);
        return rpc::result_reply(message.id, initialize_result(*handshake));
    }

    Protocol& protocol_;
    ActivityReporter* reporter_;
    int out_;
    CallScope scope_;
};

}  // namespace

void serve_stdio(Protocol& protocol, const std::string& bearer, ActivityReporter* reporter, int in, int out) {
    StdioSession session(protocol, bearer, reporter, out);
    std::string pending;
    bool skipping = false;  // inside an over-long line, already answered
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(chunk.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        // With "a\nb\nc" pending, a and b are handled and `start` ends at 4, so the erase below
        // keeps "c" for the next read to complete.
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            if (!skipping) session.line(std::string_view(pending).substr(start, end - start));
            // This newline ends the over-long line, so the next line is handled normally.
            skipping = false;
        }
        pending.erase(0, start);
        // Complete lines are already gone, so this measures only the unfinished one. Clearing it
        // each time keeps `pending` bounded however long the line grows, and `skipping` keeps it
        // to one answer.
        if (pending.size() > kMaxLineBytes) {
            if (!skipping) session.line("\x01");  // not JSON: answered as a parse error
            skipping = true;
            pending.clear();
        }
    }
    // Input may end without a final newline; what is left is then handled as a last line.
    if (!pending.empty() && !skipping) session.line(pending);
}

}  // namespace kestrune::mcp_server
