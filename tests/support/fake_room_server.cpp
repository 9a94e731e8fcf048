#include "net/boost_config.hpp"
#include "support/fake_room_server.hpp"

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "util/base64.hpp"

namespace kestrune::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct FakeRoomServer::Impl {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::thread thread;

    mutable std::mutex mutex;
    int refusal_status = 0;
    std::string refusal_body;
    std::optional<std::string> capability = std::string("editor");
    std::int64_t ready_last_seq = 0;
    std::optional<std::int64_t> ready_epoch = 0;
    bool silent = false;
    std::deque<Plan> plans;
    std::vector<Upgrade> upgrades;
    std::vector<std::string> frames;
    std::vector<RestRequest> rest;
    int accepted = 0;
    int unanswered = 0;
    std::string org_key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
    std::vector<std::pair<std::string, std::string>> roster;
    std::deque<HelloAnswer> hello_answers;
    std::deque<SnapshotAnswer> snapshot_answers;
    std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> rest_answers;
    std::optional<SnapshotAnswer> last_snapshot_answer;
    std::vector<std::string> backfill_frames;  // sent after every hello, before "ready"

    std::vector<std::string> backfill_before_ready() {
        std::lock_guard lock(mutex);
        return backfill_frames;
    }
    // Sending side: the key ring served, and frames sent after a hello ahead of "ready".
    std::vector<std::pair<std::uint32_t, std::string>> org_keys;
    std::uint32_t org_current_v = 1;
    std::vector<std::string> before_ready;

    // Touched on the io thread only.
    struct Room;
    std::vector<std::shared_ptr<Room>> rooms;
    std::vector<std::shared_ptr<tcp::socket>> silent_sockets;

    struct Room : std::enable_shared_from_this<Room> {
        Room(Impl& owner, tcp::socket socket, Plan plan) : impl(owner), ws(std::move(socket)), plan(std::move(plan)) {}
        Impl& impl;
        websocket::stream<tcp::socket> ws;
        Plan plan;
        beast::flat_buffer buffer;
        std::deque<std::string> outgoing;
        bool open = true;

        void read() {
            ws.async_read(buffer, [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
        }
        void on_read(error_code ec) {
            if (ec) {
                open = false;
                return;
            }
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            {
                std::lock_guard lock(impl.mutex);
                impl.frames.push_back(text);
            }
            auto frame = nlohmann::json::parse(text, nullptr, false);
            if (frame.is_object() && frame.value("kind", "") == "hello") on_hello();
            if (open) read();
        }
        void on_hello() {
            if (plan.close_at == Plan::At::Hello) return finish();
            nlohmann::ordered_json ready = {{"kind", "ready"}};
            for (auto& frame : impl.backfill_before_ready()) send(std::move(frame));
            std::vector<std::string> ahead;
            {
                std::lock_guard lock(impl.mutex);
                ahead = impl.before_ready;
                if (!impl.hello_answers.empty()) {
                    HelloAnswer answer = std::move(impl.hello_answers.front());
                    impl.hello_answers.pop_front();
                    for (auto& frame : answer.frames) send(std::move(frame));
                    if (!answer.ready) return;
                }
                ready["last_seq"] = impl.ready_last_seq;
                if (impl.ready_epoch) ready["epoch"] = *impl.ready_epoch;
            }
            for (auto& text : ahead) send(std::move(text));
            send(ready.dump());
            if (plan.close_at == Plan::At::Ready) finish();
        }
        void send(std::string text) {
            outgoing.push_back(std::move(text));
            if (outgoing.size() == 1) write_next();
        }
        void write_next() {
            ws.text(true);
            ws.async_write(asio::buffer(outgoing.front()), [self = shared_from_this()](error_code ec, std::size_t) {
                self->outgoing.pop_front();
                if (ec) return;
                if (!self->outgoing.empty()) self->write_next();
                else if (self->closing) self->do_close();
            });
        }
        bool closing = false;
        void finish() {
            closing = true;
            if (outgoing.empty()) do_close();
        }
        void do_close() {
            if (!open) return;
            open = false;
            if (plan.drop) {
                error_code ignored;
                beast::get_lowest_layer(ws).close(ignored);
                return;
            }
            ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(plan.code), plan.reason), [self = shared_from_this()](error_code) {});
        }
    };

    // The ring as served: the set keys, else the one fixed key as version 1. Under `mutex`.
    std::string org_keys_body() const {
        nlohmann::json keys = nlohmann::json::array();
        if (org_keys.empty()) keys.push_back({{"v", 1}, {"key", org_key}});
        for (const auto& [v, key] : org_keys) keys.push_back({{"v", v}, {"key", key}});
        return nlohmann::json{{"current_v", org_keys.empty() ? 1u : org_current_v}, {"keys", keys}}.dump();
    }

    void accept() {
        acceptor.async_accept([this](error_code ec, tcp::socket socket) {
            if (ec) return;
            {
                std::lock_guard lock(mutex);
                ++accepted;
            }
            serve(std::make_shared<tcp::socket>(std::move(socket)));
            accept();
        });
    }

    void serve(std::shared_ptr<tcp::socket> socket) {
        auto buffer = std::make_shared<beast::flat_buffer>();
        auto request = std::make_shared<http::request<http::string_body>>();
        http::async_read(*socket, *buffer, *request, [this, socket, buffer, request](error_code ec, std::size_t) {
            if (ec) return;
            if (websocket::is_upgrade(*request)) {
                bool quiet;
                {
                    std::lock_guard lock(mutex);
                    quiet = silent;
                    if (quiet) ++unanswered;
                }
                if (quiet) return silent_sockets.push_back(socket);
                return upgrade(socket, *request);
            }
            answer_rest(socket, *request);
        });
    }

    void upgrade(const std::shared_ptr<tcp::socket>& socket, const http::request<http::string_body>& request) {
        int status;
        std::string body;
        std::optional<std::string> cap;
        Plan plan;
        {
            std::lock_guard lock(mutex);
            upgrades.push_back({std::string(request.target()), std::string(request[http::field::authorization]),
                                std::string(request["X-Kestrune-Device"])});
            status = refusal_status;
            body = refusal_body;
            cap = capability;
            if (status == 0 && !plans.empty()) {
                plan = plans.front();
                plans.pop_front();
            }
        }
        if (status != 0) {
            auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
            response->body() = body;
            response->prepare_payload();
            http::async_write(*socket, *response, [socket, response](error_code, std::size_t) {
                error_code ignored;
                socket->shutdown(tcp::socket::shutdown_both, ignored);
            });
            return;
        }
        auto room = std::make_shared<Room>(*this, std::move(*socket), plan);
        room->ws.set_option(websocket::stream_base::decorator([cap](websocket::response_type& response) {
            if (cap) response.set("X-Sync-Capability", *cap);
        }));
        rooms.push_back(room);
        room->ws.async_accept(request, [room](error_code ec) {
            if (ec) {
                room->open = false;
                return;
            }
            room->read();
        });
    }

    void answer_rest(const std::shared_ptr<tcp::socket>& socket, const http::request<http::string_body>& request) {
        {
            std::lock_guard lock(mutex);
            rest.push_back({std::string(request.method_string()), std::string(request.target()),
                            std::string(request[http::field::authorization]), request.body()});
        }
        const std::string target(request.target());
        http::status status = http::status::not_found;
        std::string body = "{\"error\":{\"code\":\"NOT_FOUND\"}}";
        if (request.method() == http::verb::post && target == "/v1/devices") {
            status = http::status::created;
            body = "{}";
        } else if (request.method() == http::verb::delete_ && target.starts_with("/v1/orgs/") &&
                   target.find("/projects/") != std::string::npos) {
            // Archiving the organisation's project: the gateway confirms.
            status = http::status::ok;
            body = R"({"archived":true})";
        } else if (request.method() == http::verb::get && target.starts_with("/v1/orgs/") && target.ends_with("/keys")) {
            status = http::status::ok;
            std::lock_guard lock(mutex);
            body = org_keys_body();
        } else if (request.method() == http::verb::get && target.starts_with("/v1/orgs/") && target.ends_with("/devices")) {
            status = http::status::ok;
            nlohmann::json devices = nlohmann::json::array();
            std::lock_guard lock(mutex);
            for (const auto& [id, key] : roster) devices.push_back({{"device_id", id}, {"sign_pubkey", key}});
            body = nlohmann::json{{"devices", devices}}.dump();
        }
        {
            std::lock_guard lock(mutex);
            if (auto fixed = rest_answers.find({std::string(request.method_string()), target}); fixed != rest_answers.end()) {
                status = static_cast<http::status>(fixed->second.first);
                body = fixed->second.second;
            }
        }
        std::optional<std::string> snapshot_seq;
        if (request.method() == http::verb::get && target.starts_with("/v1/sync/") && target.ends_with("/snapshot")) {
            std::lock_guard lock(mutex);
            if (!snapshot_answers.empty()) {
                last_snapshot_answer = std::move(snapshot_answers.front());
                snapshot_answers.pop_front();
            }
            if (last_snapshot_answer) {
                status = static_cast<http::status>(last_snapshot_answer->status);
                body = last_snapshot_answer->body;
                snapshot_seq = last_snapshot_answer->seq_header;
            }
        }
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        if (snapshot_seq) response->set("X-Sync-Snapshot-Seq", *snapshot_seq);
        response->body() = body;
        response->set(http::field::content_type, "application/json");
        response->keep_alive(false);
        response->prepare_payload();
        http::async_write(*socket, *response, [socket, response](error_code, std::size_t) {
            error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        });
    }
};

FakeRoomServer::FakeRoomServer() : impl_(std::make_unique<Impl>()) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeRoomServer::~FakeRoomServer() {
    asio::post(impl_->io, [impl = impl_.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
        for (auto& room : impl->rooms) beast::get_lowest_layer(room->ws).close(ignored);
        for (auto& socket : impl->silent_sockets) socket->close(ignored);
        impl->io.stop();
    });
    impl_->thread.join();
}

std::string FakeRoomServer::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void FakeRoomServer::refuse_upgrades(int status, std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->refusal_status = status;
    impl_->refusal_body = std::move(body);
}

void FakeRoomServer::set_capability(std::optional<std::string> capability) {
    std::lock_guard lock(impl_->mutex);
    impl_->capability = std::move(capability);
}

void FakeRoomServer::set_ready(std::int64_t last_seq, std::optional<std::int64_t> epoch) {
    std::lock_guard lock(impl_->mutex);
    impl_->ready_last_seq = last_seq;
    impl_->ready_epoch = epoch;
}

void FakeRoomServer::set_roster(std::vector<std::pair<std::string, std::string>> devices) {
    std::lock_guard lock(impl_->mutex);
    impl_->roster = std::move(devices);
}

void FakeRoomServer::send_to_all(std::string text) {
    asio::post(impl_->io, [impl = impl_.get(), text = std::move(text)] {
        for (auto& room : impl->rooms) {
            if (room->open) room->send(text);
        }
    });
}

void FakeRoomServer::set_silent(bool silent) {
    std::lock_guard lock(impl_->mutex);
    impl_->silent = silent;
}

void FakeRoomServer::queue_plan(Plan plan) {
    std::lock_guard lock(impl_->mutex);
    impl_->plans.push_back(std::move(plan));
}

void FakeRoomServer::close_all(std::uint16_t code, std::string reason) {
    asio::post(impl_->io, [impl = impl_.get(), code, reason] {
        for (auto& room : impl->rooms) {
            if (!room->open) continue;
            room->plan.code = code;
            room->plan.reason = reason;
            room->plan.drop = false;
            room->finish();
        }
    });
}

std::vector<FakeRoomServer::Upgrade> FakeRoomServer::upgrades() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->upgrades;
}

std::vector<std::string> FakeRoomServer::frames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

std::vector<FakeRoomServer::RestRequest> FakeRoomServer::rest_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->rest;
}

int FakeRoomServer::unanswered_upgrades() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->unanswered;
}

int FakeRoomServer::tcp_accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

int FakeRoomServer::open_rooms() const {
    // Read on the io thread's behalf: a snapshot good enough for a test's wait.
    std::promise<int> count;
    auto future = count.get_future();
    asio::post(impl_->io, [impl = impl_.get(), &count] {
        int open = 0;
        for (auto& room : impl->rooms) open += room->open ? 1 : 0;
        count.set_value(open);
    });
    return future.get();
}

// ---- sending side: key rotation and frames ahead of "ready" ----

void FakeRoomServer::set_org_keys(std::vector<std::pair<std::uint32_t, std::string>> keys, std::uint32_t current_v) {
    std::lock_guard lock(impl_->mutex);
    impl_->org_keys = std::move(keys);
    impl_->org_current_v = current_v;
}

void FakeRoomServer::set_before_ready(std::vector<std::string> frames) {
    std::lock_guard lock(impl_->mutex);
    impl_->before_ready = std::move(frames);
}

}  // namespace kestrune::testing

namespace kestrune::testing {

// ---- snapshots ----
void FakeRoomServer::queue_hello_answer(HelloAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->hello_answers.push_back(std::move(answer));
}

void FakeRoomServer::queue_snapshot_answer(SnapshotAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->snapshot_answers.push_back(std::move(answer));
}

void FakeRoomServer::set_rest_answer(std::string method, std::string target, int status, std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->rest_answers[{std::move(method), std::move(target)}] = {status, std::move(body)};
}

std::string FakeRoomServer::org_key() const {
    std::lock_guard lock(impl_->mutex);
    return *util::base64::decode(impl_->org_key);
}

// ---- backfill: what the room sends between a hello and its "ready" ----
void FakeRoomServer::set_backfill(std::vector<std::string> frames) {
    std::lock_guard lock(impl_->mutex);
    impl_->backfill_frames = std::move(frames);
}
}  // namespace kestrune::testing
