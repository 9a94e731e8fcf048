// The local API's one error type, its HTTP answer and its text forms.
//
// An operation fails with an `ApiError`; `error_into_response` turns it into the answer: the
// variant's status, content type "application/json" and the compact body
// {"error":{"code":<wire code>,"message":<message>}}, with an `ApiErrorLog` for the request log
// (and an `UpstreamCode` for errors passed through from the gateway). Building it never fails.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api/request.hpp"

namespace kestrune::api {

class ApiError {
public:
    // Declaration order is the order of the debug form.
    enum class Kind : std::uint8_t {
        NotFound,
        BadRequest,
        Internal,
        Unauthorized,
        ServiceUnavailable,
        Forbidden,
        Conflict,
        ProjectReadOnly,
        ProjectMaintainerOnly,
        BadAction,
        NotPermitted,
        ConflictRowUnavailable,
        SyncReconnectFailed,
        ApprovalMismatch,
        AlreadyShared,
        LocalCopyExists,
        Upstream,
        BadRequestCode,
        BadGateway,
        GatewayTimeout,
    };

    static ApiError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
    static ApiError bad_request(std::string text) { return {Kind::BadRequest, std::move(text)}; }
    static ApiError internal(std::string text) { return {Kind::Internal, std::move(text)}; }
    static ApiError unauthorized(std::string text) { return {Kind::Unauthorized, std::move(text)}; }
    static ApiError service_unavailable(std::string text) { return {Kind::ServiceUnavailable, std::move(text)}; }
    static ApiError forbidden(std::string text) { return {Kind::Forbidden, std::move(text)}; }
    static ApiError conflict(std::string text) { return {Kind::Conflict, std::move(text)}; }
    static ApiError project_read_only() { return {Kind::ProjectReadOnly, {}}; }
    // `what`: what was to be changed, as the message names it.
    static ApiError project_maintainer_only(std::string what) { return {Kind::ProjectMaintainerOnly, std::move(what)}; }
    static ApiError bad_action(std::string text) { return {Kind::BadAction, std::move(text)}; }
    static ApiError not_permitted(std::string text) { return {Kind::NotPermitted, std::move(text)}; }
    static ApiError conflict_row_unavailable(std::string text) { return {Kind::ConflictRowUnavailable, std::move(text)}; }
    static ApiError sync_reconnect_failed(std::string text) { return {Kind::SyncReconnectFailed, std::move(text)}; }
    static ApiError approval_mismatch() { return {Kind::ApprovalMismatch, {}}; }
    static ApiError already_shared() { return {Kind::AlreadyShared, {}}; }
    static ApiError local_copy_exists() { return {Kind::LocalCopyExists, {}}; }
    // A failure reported by the gateway: its HTTP status, its own code and its message.
    static ApiError upstream(std::uint16_t status, std::string code, std::string message);
    // A 400 with a wire code of the caller's choosing (a fixed upper-case text).
    static ApiError bad_request_code(std::string code, std::string message);
    // A 502: an outside service answered, but not with an answer the program can use.
    static ApiError bad_gateway(std::string text) { return {Kind::BadGateway, std::move(text)}; }
    // A 504: an outside service took the request and then did not answer within the call's bound.
    static ApiError gateway_timeout(std::string text) { return {Kind::GatewayTimeout, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The HTTP status of the answer.
    int status() const;
    // The code written into the body.
    std::string wire_code() const;
    // The message written into the body.
    std::string message() const;
    // The variant's payload text (`message` of Upstream and BadRequestCode).
    const std::string& text() const { return text_; }
    // Upstream: the gateway's code; BadRequestCode: the chosen code.
    const std::string& code() const { return code_; }

    // The log form, e.g. "not found: task 7".
    std::string to_string() const;
    // e.g. NotFound("task 7"), ProjectReadOnly, Upstream { status: 502, code: "X", message: "m" }.
    std::string debug_string() const;

    bool operator==(const ApiError&) const = default;

private:
    ApiError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    std::string code_;
    std::uint16_t upstream_status_ = 0;
};

template <typename T>
using ApiResult = std::expected<T, ApiError>;

inline std::unexpected<ApiError> api_fail(ApiError error) { return std::unexpected<ApiError>(std::move(error)); }

// The HTTP answer of an error (see the file comment).
Response error_into_response(ApiError error);

// The compact JSON body {"error":{"code":…,"message":…}}.
std::string error_body(std::string_view code, std::string_view message);

}  // namespace kestrune::api
