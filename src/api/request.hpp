// The records that travel through the local API's router: the request as the layers and
// operations see it, the response with its log records, and the two-phase outcome.
//
// A request is routed and checked from its head alone; a layer or operation that needs the body
// answers `BodyNeeded`, and the server calls `finish` once the body (up to `Request::body_limit`)
// is read. Layers that only look at the final response use `on_response`, which works for both.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "net/http_server.hpp"

namespace kestrune::app {
struct AppState;
}
namespace kestrune::logging {
class Span;
}

namespace kestrune::api {

// The body limit of every route that sets none: 2 MiB.
inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;

// Typed values that layers attach to a request for the layers and operations inside them.
class Extensions {
public:
    template <typename T>
    void insert(T value) {
        items_[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
    }
    template <typename T>
    const T* get() const {
        auto it = items_.find(std::type_index(typeid(T)));
        return it == items_.end() ? nullptr : static_cast<const T*>(it->second.get());
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> items_;
};

// The naming of one operation: `name` names its span, `target` is its module path (the span's
// target), `label` ("module::function", static text) labels its database lock holds.
struct Operation {
    const char* target;
    const char* name;
    const char* label;
};

struct Request {
    net::HttpRequest http;    // the body is filled in once the body phase ran
    std::string path;         // as the current route set sees it: nesting removes its prefix
    std::vector<std::pair<std::string, std::string>> params;  // decoded path parameters, in path order
    std::optional<std::string> undecodable_param;  // a parameter whose decoded bytes are not UTF-8
    std::optional<std::string> nul_param;          // a parameter holding the NUL character (%00)
    std::optional<std::string> matched_route;  // the full route template, once a route matched
    std::size_t body_limit = kDefaultBodyLimit;
    std::shared_ptr<app::AppState> state;
    Extensions extensions;
    const Operation* operation = nullptr;  // set by the handler frame
    logging::Span* span = nullptr;         // the operation's span while its body runs

    const std::string* header(std::string_view name) const { return http.headers.find(name); }
    // The decoded value of a path parameter, or none.
    std::optional<std::string_view> param(std::string_view name) const;
};

// The request log's record of an error response made by `error_into_response`.
struct ApiErrorLog {
    std::string code;
    std::string message;
};

// The gateway's own error code, on errors passed through from the gateway.
struct UpstreamCode {
    std::string code;
};

struct Response {
    net::HttpResponse http;
    std::optional<ApiErrorLog> error_log;
    std::optional<UpstreamCode> upstream_code;

    int status() const { return http.status; }

    static Response empty(int status);
    // content type "text/plain; charset=utf-8"
    static Response text(int status, std::string body);
    // content type "application/json"; `body` must be JSON text
    static Response json(int status, std::string body);
};

struct BodyNeeded {
    std::function<Response(Request&, net::BodyRead)> finish;
};

using Outcome = std::variant<Response, BodyNeeded>;
using Next = std::function<Outcome(Request&)>;
using Endpoint = std::function<Outcome(Request&)>;
// A layer: answers itself or returns `next(request)`.
using Middleware = std::function<Outcome(Request&, const Next& next)>;

// Calls `observe` on the final response: now when there is one, else when the body phase ends.
Outcome on_response(Outcome outcome, std::function<void(Response&)> observe);

}  // namespace kestrune::api
