/*
 * Passes the arguments and working folder of a later launch to the running instance over a Unix
 * stream socket, one JSON line per connection. `start` binds and listens, then hands the heap-held
 * state to one thread, which polls the listening socket together with the connected clients. Bytes
 * gather per client until a newline; then the ack is sent, the line is parsed, and the callback
 * runs on that same thread at the end of the poll round. The client list lives on the thread's
 * stack and needs no lock. The destructor joins the thread before it removes the socket file.
 */
#include "shell/hand_over_listener.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/unix_socket.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::shell {

namespace {

constexpr int kStopCheckMs = 200;  // how often the thread looks at its stop token when idle
constexpr int kBacklog = 16;
// The size limit is tested after a step has been appended, so a buffer can pass
// kMaxLaunchMessageBytes by less than one step.
constexpr std::size_t kReadStep = 1024;
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);

// A connection whose line is not complete yet. The deadline is set once at accept and arriving
// bytes do not extend it, so a client that trickles data still runs out of time.
struct Client {
    UniqueFd fd;
    std::string received;
    Deadline deadline;
};

struct Launch {
    std::vector<std::string> args;
    std::string cwd;
};

// Members of a different type or shape are ignored: the running copy does not use them.
Launch parse_launch(std::string_view line) {
    Launch launch;
    auto parsed = util::json::parse(line);
    // A line that is not a JSON object gives an empty launch, and the callback still runs for it.
    if (!parsed || !parsed->is_object()) return launch;
    if (auto it = parsed->find("args"); it != parsed->end() && it->is_array()) {
        for (const auto& a : *it) {
            // Entries of another type are skipped and the rest close up: ["a",1,"b"] becomes a, b.
            if (a.is_string()) launch.args.push_back(a.get<std::string>());
        }
    }
    if (auto it = parsed->find("cwd"); it != parsed->end() && it->is_string()) launch.cwd = it->get<std::string>();
    return launch;
}

enum class ReadState { Waiting, Line, Gone };

// Takes what the client has sent so far; `Line` once a whole line is in `received`.
ReadState read_some(Client& client) {
    for (;;) {
        const std::size_t used = client.received.size();
        // The string is grown first so that recv can write straight into it, then cut back to what
        // really arrived, also when recv fails.
        client.received.resize(used + kReadStep);
        const ssize_t n = ::recv(client.fd.get(), client.received.data() + used, kReadStep, MSG_DONTWAIT);
        client.received.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) {
            // Earlier bytes were searched in earlier passes, so the search starts at `used`.
            // Whatever follows the newline is cut off: "{}\nxyz" leaves "{}".
            if (const auto nl = client.received.find('\n', used); nl != std::string::npos) {
                client.received.resize(nl);
                return ReadState::Line;
            }
            if (client.received.size() >= kMaxLaunchMessageBytes) return ReadState::Gone;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadState::Waiting;
        // Zero means the peer closed its end, a negative value a real error; a partial line is
        // given up in both cases.
        return ReadState::Gone;
    }
}

}  // namespace

std::string launch_message(const std::vector<std::string>& args, const std::string& cwd) {
    util::json::Writer out;
    out.begin_object().key("args").begin_array();
    for (const auto& a : args) out.value(a);
    out.end_array().member("cwd", cwd).end_object();
    // The newline is the end mark that `read_some` waits for; without it the launch would not be
    // taken.
    return out.take() + "\n";
}

// The thread is declared last, so it is destroyed first, while the socket and the callback it uses
// still exist.
struct HandOverListener::Impl {
    UniqueFd listen_fd;
    std::filesystem::path socket_path;
    Callback on_launch;
    std::jthread thread;

    void serve(const std::stop_token& stop) {
        std::deque<Client> clients;
        std::vector<pollfd> polled;
        while (!stop.stop_requested()) {
            const auto now = std::chrono::steady_clock::now();
            std::erase_if(clients, [&](const Client& c) { return c.deadline <= now; });
            int timeout = kStopCheckMs;
            polled.assign(1, pollfd{listen_fd.get(), POLLIN, 0});
            for (const auto& c : clients) {
                polled.push_back(pollfd{c.fd.get(), POLLIN, 0});
                // The wait ends soon after the nearest deadline: with 40 ms left poll waits at
                // most 41, with 900 ms left the stop check keeps it at 200.
                timeout = std::min(timeout, millis_until(c.deadline) + 1);
            }
            // A timeout and an interrupted poll both go back to the top, where the stop token and
            // the deadlines are looked at again.
            if (::poll(polled.data(), polled.size(), timeout) <= 0) continue;

            // Clients first: the indexes of `polled` match `clients` until new ones are accepted.
            std::vector<Launch> launches;
            // Walking backwards keeps the indexes right: erasing entry i moves just the later
            // ones, which have been handled. The +1 skips the listening socket at index 0.
            for (std::size_t i = clients.size(); i-- > 0;) {
                if (polled[i + 1].revents == 0) continue;
                const ReadState state = read_some(clients[i]);
                if (state == ReadState::Waiting) continue;
                if (state == ReadState::Line) {
                    // A fresh socket's send buffer takes the three bytes at once.
                    (void)::send(clients[i].fd.get(), kHandOverAck.data(), kHandOverAck.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    launches.push_back(parse_launch(clients[i].received));
                }
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
            if (polled[0].revents != 0) accept_waiting(clients);
            // Runs after the acks went out and the finished clients were removed, so a slow
            // callback does not hold up the acks of this round.
            for (auto& launch : launches) {
                if (on_launch) on_launch(std::move(launch.args), std::move(launch.cwd));
            }
        }
    }

    void accept_waiting(std::deque<Client>& clients) {
        for (;;) {
            UniqueFd fd(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                // Out of descriptors or memory, the listener stays readable: pause instead of spinning.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                    std::this_thread::sleep_for(kAcceptBackoff);
                }
                return;
            }
            if (clients.size() >= kMaxClients) clients.pop_front();
            clients.push_back(Client{std::move(fd), {}, std::chrono::steady_clock::now() + kClientTimeout});
        }
    }
};

HandOverListener::HandOverListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HandOverListener::~HandOverListener() {
    // Once joined, the thread makes no more callbacks. The listener must not be destroyed from
    // inside `on_launch`, which runs on the very thread being joined.
    if (impl_->thread.joinable()) {
        impl_->thread.request_stop();
        impl_->thread.join();
    }
    std::error_code ignored;
    std::filesystem::remove(impl_->socket_path, ignored);
}

Result<std::unique_ptr<HandOverListener>> HandOverListener::start(const std::filesystem::path& socket_path, Callback on_launch) {
    auto addr = unix_address(socket_path);
    if (!addr) return fail(core::ShellError{fmt::format("the path {} is too long for a socket", socket_path.string())});
    auto impl = std::make_unique<Impl>();
    impl->listen_fd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!impl->listen_fd) return fail(core::IoError::from_errno(errno, "cannot create the hand-over socket"));
    ::unlink(socket_path.c_str());
    // The socket file is made owner-only at creation: other users must not hand launches over.
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(impl->listen_fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    const int bind_error = errno;
    ::umask(old_mask);
    if (bound != 0) return fail(core::IoError::from_errno(bind_error, fmt::format("cannot bind {}", socket_path.string())));
    impl->socket_path = socket_path;
    if (::listen(impl->listen_fd.get(), kBacklog) != 0) {
        const int err = errno;
        ::unlink(socket_path.c_str());
        return fail(core::IoError::from_errno(err, fmt::format("cannot listen on {}", socket_path.string())));
    }
    impl->on_launch = std::move(on_launch);
    // The state stays at the same heap address when the unique_ptr moves into the listener, so the
    // thread can keep a raw pointer to it.
    Impl* raw = impl.get();
    impl->thread = std::jthread([raw](std::stop_token stop) {
        ::pthread_setname_np(::pthread_self(), "kestrune-1inst");
        raw->serve(stop);
    });
    return std::unique_ptr<HandOverListener>(new HandOverListener(std::move(impl)));
}

}  // namespace kestrune::shell
