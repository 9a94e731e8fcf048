/*
 * Turns an error kind and its stored text into what the client and the request log see. A table
 * indexed by the kind gives the default status and wire code, and the accessors step in for the
 * kinds that carry a status or code of their own. error_into_response goes through those
 * accessors, so body and log entry hold the same code and message. The two text forms at the end
 * are separate wordings that the HTTP answer does not use.
 */
#include "api/api_error.hpp"

#include <fmt/format.h>

#include "util/json/writer.hpp"

namespace kestrune::api {

namespace {
constexpr std::string_view kReadOnlyMessage =
    "This project is synced from a team and your seat is view-only. Writes are disabled. Do not retry; ask a "
    "maintainer for editor access.";
constexpr std::string_view kApprovalMismatchMessage =
    "The hook commands changed since you approved them. Review them again.";

// One kind's fixed data: `name` serves debug_string, the other two fields serve the HTTP answer.
struct VariantInfo {
    const char* name;
    int status;
    const char* code;  // nullptr: the variant's own code
};

// Rows follow the declaration order of ApiError::Kind, because the enumerator's value is the
// index: NotFound is 0 and takes the first row, Upstream is 16 and takes the seventeenth. A kind
// inserted in the enum but not here would shift the later kinds onto a neighbour's status and
// code.
constexpr VariantInfo kVariants[] = {
    {"NotFound", 404, "NOT_FOUND"},
    {"BadRequest", 400, "VALIDATION_ERROR"},
    {"Internal", 500, "INTERNAL_ERROR"},
    {"Unauthorized", 401, "UNAUTHORIZED"},
    {"ServiceUnavailable", 503, "SERVICE_UNAVAILABLE"},
    {"Forbidden", 403, "FORBIDDEN"},
    {"Conflict", 409, "CONFLICT"},
    {"ProjectReadOnly", 403, "PROJECT_READ_ONLY"},
    {"ProjectMaintainerOnly", 403, "PROJECT_MAINTAINER_ONLY"},
    {"BadAction", 400, "BAD_ACTION"},
    {"NotPermitted", 403, "NOT_PERMITTED"},
    {"ConflictRowUnavailable", 409, "CONFLICT_ROW_UNAVAILABLE"},
    {"SyncReconnectFailed", 503, "SYNC_RECONNECT_FAILED"},
    {"ApprovalMismatch", 409, "APPROVAL_MISMATCH"},
    {"AlreadyShared", 409, "ALREADY_SHARED"},
    {"LocalCopyExists", 409, "LOCAL_COPY_EXISTS"},
    {"Upstream", 500, "INTERNAL_ERROR"},
    {"BadRequestCode", 400, nullptr},
    {"BadGateway", 502, "BAD_GATEWAY"},
    {"GatewayTimeout", 504, "GATEWAY_TIMEOUT"},
};

// The index is not range-checked, so each enumerator must have its row.
const VariantInfo& info(ApiError::Kind kind) { return kVariants[static_cast<int>(kind)]; }
}  // namespace

ApiError ApiError::upstream(std::uint16_t status, std::string code, std::string message) {
    ApiError e(Kind::Upstream, std::move(message));
    // The constructor takes just kind and text; the status is stored as given, and status() judges
    // its range later.
    e.upstream_status_ = status;
    e.code_ = std::move(code);
    return e;
}

ApiError ApiError::bad_request_code(std::string code, std::string message) {
    ApiError e(Kind::BadRequestCode, std::move(message));
    e.code_ = std::move(code);
    return e;
}

int ApiError::status() const {
    // A gateway status is passed on if it is an error status: 404 stays 404, while 200 or 0 falls
    // through to the table's 500.
    if (kind_ == Kind::Upstream && upstream_status_ >= 400 && upstream_status_ <= 599) return upstream_status_;
    return info(kind_).status;
}

std::string ApiError::wire_code() const {
    // Must come before the lookup: this kind's table code is nullptr, from which no std::string
    // may be built.
    if (kind_ == Kind::BadRequestCode) return code_;
    // Upstream also ends here, so its body says INTERNAL_ERROR whatever code the gateway gave.
    return info(kind_).code;
}

// Kinds with a fixed wording ignore text_; ProjectMaintainerOnly puts it inside a sentence, and
// the rest return it unchanged.
std::string ApiError::message() const {
    switch (kind_) {
        case Kind::ProjectReadOnly: return std::string(kReadOnlyMessage);
        case Kind::ProjectMaintainerOnly:
            return fmt::format(
                "Only a maintainer can change {} on a shared project. Do not retry; ask a maintainer to make the change.",
                text_);
        case Kind::ApprovalMismatch: return std::string(kApprovalMismatchMessage);
        case Kind::AlreadyShared: return "project is already shared";
        case Kind::LocalCopyExists: return "a local project with this id already exists";
        default: return text_;
    }
}

std::string ApiError::to_string() const {
    // There is no default branch, so a compiler that checks switches over enums can point out a
    // kind added without a wording.
    switch (kind_) {
        case Kind::NotFound: return "not found: " + text_;
        case Kind::BadRequest: return "bad request: " + text_;
        case Kind::Internal: return "internal error: " + text_;
        case Kind::Unauthorized: return "unauthorized: " + text_;
        case Kind::ServiceUnavailable: return "service unavailable: " + text_;
        case Kind::Forbidden: return "forbidden: " + text_;
        case Kind::Conflict: return "conflict: " + text_;
        case Kind::ProjectReadOnly: return "project read-only: viewer role cannot write";
        case Kind::ProjectMaintainerOnly: return "project maintainer-only: editor cannot " + text_;
        case Kind::BadAction: return "bad action: " + text_;
        case Kind::NotPermitted: return "not permitted: " + text_;
        case Kind::ConflictRowUnavailable: return "conflict row unavailable: " + text_;
        case Kind::SyncReconnectFailed: return "sync reconnect failed: " + text_;
        case Kind::ApprovalMismatch: return "approval mismatch: hook commands changed";
        case Kind::AlreadyShared: return "conflict: project is already shared";
        case Kind::LocalCopyExists: return "conflict: a local project with this id already exists";
        case Kind::Upstream: return "upstream error: " + text_;
        case Kind::BadRequestCode: return fmt::format("bad request ({}): {}", code_, text_);
        case Kind::BadGateway: return "bad gateway: " + text_;
        case Kind::GatewayTimeout: return "gateway timeout: " + text_;
    }
    // Reached just for a value outside the enumerators; it gives the function a result on that
    // path too.
    return text_;
}

std::string ApiError::debug_string() const {
    const char* name = info(kind_).name;
    switch (kind_) {
        case Kind::ProjectReadOnly:
        case Kind::ApprovalMismatch:
        case Kind::AlreadyShared:
        // These kinds are created without text, so the bare name is the whole form.
        case Kind::LocalCopyExists: return name;
        case Kind::Upstream:
            // Doubled braces print as single ones, and {:?} quotes and escapes the string, so a
            // quote or line break in a message stays readable on one line.
            return fmt::format("Upstream {{ status: {}, code: {:?}, message: {:?} }}", upstream_status_, code_, text_);
        case Kind::BadRequestCode: return fmt::format("BadRequestCode {{ code: {:?}, message: {:?} }}", code_, text_);
        default: return fmt::format("{}({:?})", name, text_);
    }
}

std::string error_body(std::string_view code, std::string_view message) {
    util::json::Writer writer;
    writer.begin_object().key("error").begin_object();
    writer.member("code", code).member("message", message);
    writer.end_object().end_object();
    return writer.take();
}

Response error_into_response(ApiError error) {
    // Both strings are built once and the body is written from them before they are moved into the
    // log entry; moving them earlier would leave the body empty.
    std::string code = error.wire_code();
    std::string message = error.message();
    Response response = Response::json(error.status(), error_body(code, message));
    response.error_log = ApiErrorLog{std::move(code), std::move(message)};
    // The gateway's own code travels beside the body here, since wire_code() does not reveal it.
    if (error.kind() == ApiError::Kind::Upstream) response.upstream_code = UpstreamCode{error.code()};
    return response;
}

}  // namespace kestrune::api
