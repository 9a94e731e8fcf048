/*
 * Builds the addresses and requests that go to the gateway. `gateway_url_of` fills a template,
 * passing each id through `path_segment`, and the two named builders both go through
 * `bearer_request`, so headers are set in one place.
 */
#include "services/gateway/request_table.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace kestrune::services::gateway {

namespace {

constexpr std::string_view kPlaceholder = "{}";

}  // namespace

std::optional<std::string> path_segment(std::string_view value) {
    if (value.empty() || value == "." || value == "..") return std::nullopt;
    return util::text::percent_encode(value);
}

// With base "B" and the value "a b", the template "{}/orgs/{}" gives "B/orgs/a%20b". The base goes
// in as it is; only the values are encoded.
std::expected<std::string, std::string> gateway_url_of(std::string_view url_template, std::string_view base,
                                                       const std::vector<std::string>& values) {
    std::string out;
    std::size_t next_value = 0;
    bool base_done = false;
    while (true) {
        const std::size_t at = url_template.find(kPlaceholder);
        // When no placeholder is left, `at` is npos and this appends the whole rest of the
        // template before the loop ends.
        out.append(url_template.substr(0, at));
        if (at == std::string_view::npos) break;
        // The search goes on only in what remains of the template, so a "{}" inside the base or a
        // value is never taken for a placeholder.
        url_template.remove_prefix(at + kPlaceholder.size());
        if (!base_done) {
            out.append(base);
            base_done = true;
            continue;
        }
        if (next_value >= values.size()) return std::unexpected(std::string("missing path value"));
        auto segment = path_segment(values[next_value]);
        if (!segment) return std::unexpected(fmt::format("invalid path value \"{}\"", values[next_value]));
        out.append(*segment);
        ++next_value;
    }
    // A surplus value is an error rather than ignored, since it means the template and its caller
    // disagree.
    if (next_value != values.size()) return std::unexpected(std::string("too many path values"));
    return out;
}

net::HttpClientRequest bearer_request(std::string_view method, std::string_view url, std::string_view token,
                                      const std::optional<std::string>& json_body) {
    net::HttpClientRequest request;
    request.method = std::string(method);
    request.url = std::string(url);
    request.headers.set("Authorization", fmt::format("Bearer {}", token));
    // An empty string still counts as a body and gets its content type; only nullopt sends none.
    if (json_body) {
        request.headers.set("Content-Type", "application/json");
        request.body = *json_body;
    }
    return request;
}

net::HttpClientRequest request_for_account_get(std::string_view url, std::string_view token) {
    return bearer_request("GET", url, token);
}

net::HttpClientRequest request_for_invoke_stream(std::string_view url, std::string_view body, std::string_view token) {
    return bearer_request("POST", url, token, std::string(body));
}

}  // namespace kestrune::services::gateway
