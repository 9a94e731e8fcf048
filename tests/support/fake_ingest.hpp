// A fake crash-report service on 127.0.0.1: accepts envelopes at "/api/<project>/envelope/",
// keeps each request (headers, raw body and the three parsed lines) and answers 200 (or the
// status a test sets). `hold()` keeps answers back until `release()`, as a stalled service would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_server.hpp"

namespace kestrune::testing {

// Runs a local HTTP server whose handler splits each posted envelope into its JSON lines, stores
// it, and then answers with the status the test chose. Server threads and the test's thread share
// the stored envelopes, the answer settings and the hold flag under one mutex. One condition
// variable carries both signals: an envelope arrived, and answers may go out.
struct ReceivedEnvelope {
    std::string path;
    std::string auth;          // X-Sentry-Auth
    std::string content_type;  // Content-Type
    std::string body;          // as received
    nlohmann::json header;     // first line
    nlohmann::json item;       // second line
    nlohmann::json event;      // third line
    std::size_t payload_bytes = 0;
};

class FakeIngest {
public:
    FakeIngest() {
        auto server = net::HttpServer::start([this](net::HttpRequest head) -> net::HeadResult {
            // The head is captured by copy because the body callback runs later, once the body has
            // been read. The body limit is 1 << 20, or 1048576 bytes.
            return net::NeedBody{1 << 20, [this, head](net::BodyRead read) { return receive(head, std::move(read.body)); }};
        });
        // A failed start does not throw: server_ stays null, running() is false and port() is 0.
        if (server) server_ = std::move(*server);
    }
    ~FakeIngest() {
        // A handler held in receive() would otherwise keep waiting while the server is being taken
        // down.
        release();
        // Members are destroyed in reverse order, so server_, declared first, would outlive the
        // mutex and condition variable its handlers use. Resetting it here ends it before them.
        server_.reset();
    }
    FakeIngest(const FakeIngest&) = delete;
    FakeIngest& operator=(const FakeIngest&) = delete;

    bool running() const { return server_ != nullptr; }
    std::uint16_t port() const { return server_ ? server_->port() : 0; }
    // An address for project 42 with the key "publickey".
    std::string dsn() const { return "http://publickey@127.0.0.1:" + std::to_string(port()) + "/42"; }

    // Also applies to answers being held, since receive() reads these values after its wait.
    // Leaving out retry_after clears an earlier one.
    void answer_with(int status, std::optional<std::string> retry_after = std::nullopt) {
        std::lock_guard lock(mutex_);
        status_ = status;
        retry_after_ = std::move(retry_after);
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    std::vector<ReceivedEnvelope> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Waits until at least `count` envelopes arrived; what arrived by then.
    std::vector<ReceivedEnvelope> wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        // On a timeout the result holds fewer than count envelopes, so the caller has to check its
        // size.
        changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
        return received_;
    }

private:
    net::HttpResponse receive(const net::HttpRequest& head, std::string body) {
        ReceivedEnvelope envelope;
        envelope.path = head.path;
        if (const auto* auth = head.headers.find("X-Sentry-Auth")) envelope.auth = *auth;
        if (const auto* type = head.headers.find("Content-Type")) envelope.content_type = *type;
        envelope.body = body;
        const auto first = body.find('\n');
        const auto second = first == std::string::npos ? first : body.find('\n', first + 1);
        // With fewer than two line breaks the three JSON members stay null, and only the raw body
        // tells what came.
        if (second != std::string::npos) {
            envelope.header = nlohmann::json::parse(body.substr(0, first), nullptr, false);
            // With line breaks at offsets 2 and 19, the item is the 16 characters from offset 3.
            // Passing false makes malformed JSON a discarded value instead of an exception.
            envelope.item = nlohmann::json::parse(body.substr(first + 1, second - first - 1), nullptr, false);
            std::string payload = body.substr(second + 1);
            // One closing line break is not counted: a third line of {"a":1} gives payload_bytes 7
            // with or without it.
            if (payload.ends_with('\n')) payload.pop_back();
            envelope.payload_bytes = payload.size();
            envelope.event = nlohmann::json::parse(payload, nullptr, false);
        }
        net::HttpResponse response;
        {
            std::unique_lock lock(mutex_);
            // Stored and announced before the wait below, so wait_for() sees an envelope whose
            // answer is still held back.
            received_.push_back(std::move(envelope));
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
            response.status = status_;
            if (retry_after_) response.headers.set("Retry-After", *retry_after_);
        }
        response.body = "{}";
        return response;
    }

    std::unique_ptr<net::HttpServer> server_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedEnvelope> received_;
    int status_ = 200;
    std::optional<std::string> retry_after_;
    bool held_ = false;
};

}  // namespace kestrune::testing
