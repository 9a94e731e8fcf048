/*
 * Keeps one secret per data folder and compares requests with it. Loading prefers the stored token
 * and falls back to a fresh random one, which is written to disk before it is returned. The route
 * check then compares the request's header with the copy held in the application state.
 */
#include "api/local_token.hpp"

#include <openssl/rand.h>

#include "api/loopback_host.hpp"
#include "app/app_state.hpp"
#include "platform/fs.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::api {

namespace {
constexpr std::size_t kTokenBytes = 32;

Result<std::string> new_token() {
    std::string bytes(kTokenBytes, '\0');
    // RAND_bytes returns 1 only on success. Any other result must end here, or the zero-filled
    // buffer would be encoded as a token.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1) {
        return fail(core::IoError{0, "the random source failed while making the local API token"});
    }
    // Two digits per byte turn 32 bytes into the 64 characters that loading checks for, so
    // kTokenBytes and kLocalTokenLength must change together.
    return util::text::hex_encode(bytes);
}
}  // namespace

Result<std::string> load_or_create_local_token(const std::filesystem::path& data_dir) {
    if (auto made = platform::create_dirs(data_dir); !made) return fail(made.error());
    const auto path = data_dir / kLocalTokenFileName;
    // A failed read is not returned as an error: it falls through, as invalid content does, to
    // making a new token.
    if (auto text = platform::read_file(path)) {
        const auto token = util::text::trim_unicode(*text);
        if (util::text::is_valid_utf8(*text) && util::text::is_lower_hex(token, kLocalTokenLength)) return std::string(token);
    }
    auto token = new_token();
    if (!token) return token;
    // Replaced whole through a temporary file, so a crash never leaves a half-written token.
    if (auto written = platform::write_file_atomic(path, *token, platform::kSecretFileMode); !written) {
        return fail(written.error());
    }
    return token;
}

Response token_error_json_response(std::string_view code, int status) {
    util::json::Writer writer;
    writer.begin_object().member("error", code).end_object();
    return Response::json(status, writer.take());
}

Outcome require_local_token(Request& request, const Next& next) {
    const std::string* presented = request.header(kLocalTokenHeader);
    // The null tests come first because the later terms dereference both pointers. An empty
    // configured token refuses every request, since an empty header would otherwise equal it.
    const bool ok = presented != nullptr && request.state != nullptr && is_visible_ascii_header(*presented) &&
                    !request.state->local_api_token.empty() &&
                    util::text::constant_time_equals(*presented, request.state->local_api_token);
    if (ok) return next(request);
    return token_error_json_response("missing_or_invalid_local_token", 401);
}

}  // namespace kestrune::api
