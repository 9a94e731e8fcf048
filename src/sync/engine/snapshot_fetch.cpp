/*
 * Builds the snapshot request, checks the reply's status and sequence header before its body is
 * parsed, and opens the sealed envelope in a separate call. A fetch ends in one of three ways: an
 * error for a transport failure, a status outside 200 to 299 or an unreadable envelope; an empty
 * optional when the sequence header does not match; or the envelope with the sealer's capability,
 * if named. The same floor must go to both steps, since the fetch compares it with the header and
 * the opening takes it again.
 */
#include "sync/engine/snapshot_fetch.hpp"

#include <charconv>

#include <fmt/format.h>

#include "sync/seal/snapshot_seal.hpp"
#include "util/text.hpp"

namespace kestrune::sync::engine {

std::string snapshot_url(std::string_view gateway_url, std::string_view cloud_project_id) {
    return fmt::format("{}/v1/sync/{}/snapshot", gateway_url, util::text::percent_encode(cloud_project_id));
}

std::optional<std::int64_t> parse_snapshot_seq_header(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    }
    std::string_view digits = value;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Also stops a second sign: "+-5" has lost its plus here, and the remaining "-5" would
    // otherwise parse as a number.
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Read with the sign so that the lowest value is in range.
    std::string text = negative ? "-" : "";
    // A leading plus is left out because from_chars does not accept one, so "+42" is read as "42".
    text.append(digits);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // A number past the 64-bit range, such as 9223372036854775808, gives none instead of a clamped
    // value.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return number;
}

Result<std::optional<FetchedSnapshot>> fetch_room_snapshot(const SnapshotFetch& fetch) {
    const std::string url = snapshot_url(fetch.gateway_url, fetch.cloud_project_id);
    net::HttpClientRequest request;
    request.url = url;
    request.headers.set("Authorization", "Bearer " + fetch.bearer);
    request.headers.set("X-Kestrune-Device", fetch.device_id);
    request.timeout = fetch.timeout;
    request.stop = fetch.stop;
    net::HttpClientOptions options = fetch.client;
    // Only ever raises the limit: a client already allowing more keeps its own.
    options.max_response_bytes = std::max(options.max_response_bytes, kSnapshotMaxBytes);
    auto response = net::http_request(request, options);
    if (!response) {
        return fail(AppError::unavailable(fmt::format("snapshot fetch {}: {}", url, response.error().payload_text())));
    }
    if (response->status < 200 || response->status > 299) {
        const std::string_view reason = net::status_reason(response->status);
        return fail(AppError::unavailable(fmt::format("snapshot fetch {}: HTTP {} {}", url, response->status,
                                                      reason.empty() ? "<unknown status code>" : reason)));
    }
    const std::string* header = response->headers.find("X-Sync-Snapshot-Seq");
    const auto seq = header ? parse_snapshot_seq_header(*header) : std::nullopt;
    // An empty optional counts as success, so take_room_snapshot can spend a retry and ask again
    // instead of failing at once.
    if (!seq || *seq != fetch.floor) return std::optional<FetchedSnapshot>{};
    auto envelope = wire::read_snapshot_envelope(response->body);
    if (!envelope) return fail(AppError(envelope.error().to_json_error()));
    FetchedSnapshot fetched{std::move(*envelope), std::nullopt};
    if (const std::string* capability = response->headers.find("X-Sync-Snapshot-Capability")) {
        if (*capability == "viewer" || *capability == "editor" || *capability == "maintainer") {
            fetched.sealer_capability = *capability;
        }
    }
    return std::optional<FetchedSnapshot>{std::move(fetched)};
}

std::expected<wire::SnapshotState, seal::UnsealError> open_room_snapshot(const seal::CryptoContext& crypto,
                                                                        std::string_view cloud_project_id,
                                                                        std::int64_t floor,
                                                                        const wire::SnapshotEnvelope& envelope) {
    // The error keeps its kind because take_room_snapshot reacts to UnknownDevice by refreshing
    // the roster and opening the same envelope again, without another fetch.
    return seal::open_snapshot(crypto, cloud_project_id, floor, envelope);
}

}  // namespace kestrune::sync::engine
