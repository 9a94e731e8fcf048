#include "support/stub_gateway.hpp"

#include <stdexcept>
#include <utility>

#include "net/http_server.hpp"
#include "net/runtime.hpp"

namespace kestrune::testing {

// A body larger than any gateway call sends (the evaluation route caps at 300,000 bytes).
constexpr std::size_t kStubBodyLimit = 8 * 1024 * 1024;

struct StubGateway::State {
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::condition_variable released;
    std::vector<StubRequest> requests;
    std::map<std::string, std::deque<StubReply>> by_path;
    std::deque<StubReply> queue;
    StubReply fallback;
    // A counter, not a flag, so that a release ends only the waits already begun: a wait that
    // started at 0 ends when this becomes 1, while a later reply notes 1 and waits its own delay.
    std::uint64_t release_epoch = 0;
    bool stopping = false;

    // The caller must hold the mutex. A path's deque stays in the map once drained, hence the
    // check for empty; the fallback is copied, not moved, so it can be served again.
    StubReply take_reply(const std::string& path) {
        if (auto found = by_path.find(path); found != by_path.end() && !found->second.empty()) {
            StubReply reply = std::move(found->second.front());
            found->second.pop_front();
            return reply;
        }
        if (!queue.empty()) {
            StubReply reply = std::move(queue.front());
            queue.pop_front();
            return reply;
        }
        return fallback;
    }

    net::HttpResponse answer(net::HttpRequest request) {
        StubReply reply;
        {
            std::unique_lock lock(mutex);
            // The path is copied because take_reply still needs it below; headers and body are
            // moved, as nothing here reads them again.
            requests.push_back(StubRequest{request.method, request.path, request.query, std::move(request.headers),
                                           std::move(request.body)});
            reply = take_reply(request.path);
            // Notified before the delay, so wait_for_requests can see a request whose reply is
            // still held back.
            arrived.notify_all();
            if (reply.delay.count() > 0) {
                const std::uint64_t epoch = release_epoch;
                // The wait gives up the mutex while it sleeps, so other requests and pushes go on.
                // Once stopping is set it returns at once.
                released.wait_for(lock, reply.delay, [&] { return stopping || release_epoch != epoch; });
            }
        }
        net::HttpResponse response;
        response.status = reply.status;
        if (!reply.content_type.empty()) response.headers.set("Content-Type", reply.content_type);
        response.body = std::move(reply.body);
        return response;
    }
};

std::optional<std::string> StubRequest::header(std::string_view name) const {
    if (const std::string* value = headers.find(name)) return *value;
    return std::nullopt;
}

StubGateway::StubGateway(std::size_t threads)
    : state_(std::make_shared<State>()), runtime_(std::make_unique<net::Runtime>(threads)) {
    // The handler holds only a weak reference, so it does not keep State alive; a body that
    // completes after State is gone gets a 503.
    std::weak_ptr<State> weak = state_;
    auto started = net::HttpServer::start(*runtime_, [weak](net::HttpRequest head) -> net::HeadResult {
        return net::NeedBody{kStubBodyLimit, [weak, head = std::move(head)](net::BodyRead read) mutable {
                                 auto state = weak.lock();
                                 if (!state) return net::HttpResponse{503, {}, "stub gone", nullptr, true};
                                 head.body = std::move(read.body);
                                 return state->answer(std::move(head));
                             }};
    });
    if (!started) throw std::runtime_error("stub gateway: " + started.error().to_string());
    server_ = std::move(*started);
}

StubGateway::~StubGateway() {
    stop();
    runtime_->stop();
}

std::uint16_t StubGateway::port() const { return server_->port(); }

std::string StubGateway::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void StubGateway::push(StubReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(reply));
}

void StubGateway::push_for(std::string path, StubReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->by_path[std::move(path)].push_back(std::move(reply));
}

void StubGateway::set_default(StubReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(reply);
}

std::vector<StubRequest> StubGateway::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t StubGateway::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

bool StubGateway::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Counts from construction, not from this call: with 2 requests recorded, a count of 2 returns
    // true at once.
    return state_->arrived.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

void StubGateway::release_waits() {
    std::lock_guard lock(state_->mutex);
    ++state_->release_epoch;
    state_->released.notify_all();
}

void StubGateway::stop() {
    {
        // The lock ends before the server is stopped, because a woken answer must retake the mutex
        // to finish.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->released.notify_all();
    }
    if (server_) server_->stop();
}

}  // namespace kestrune::testing
