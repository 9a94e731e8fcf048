/*
 * Splits a JWT, decodes its payload and tests the claims of a sign-in's ID token against what the
 * sign-in expects. verify_id_token runs jwt_payload, the base64url decoder and read_claims in
 * turn, then compares the values, and returns at the first failure. bearer_subject shares the
 * split and the decoding but reads its payload as loose JSON and answers none where the other
 * gives an error. No state is kept between calls.
 */
#include "services/auth/id_token.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/auth/token_store.hpp"
#include "util/base64url.hpp"
#include "util/json/reader.hpp"
#include "util/json/record.hpp"

namespace kestrune::services::auth {

namespace {

using namespace util::json;

// `aud`: null (no members), one text, or a list of texts (possibly empty).
struct Audience {
    // Empty for null, an empty list or a missing claim alike, so each of these ends in the
    // audience mismatch of verify_id_token.
    std::vector<std::string> members;
};

struct IdTokenClaims {
    static constexpr std::string_view kRecordName = "IdTokenClaims";
    std::string iss;
    Audience aud;
    std::int64_t exp = 0;
    std::optional<std::string> nonce;
};

constexpr std::string_view kAudienceMismatchShape = "data did not match any variant of untagged enum Audience";

// Untagged: the whole value is read first, then matched against null, a text and a list of texts.
RecordRead<Audience> read_audience(Parser& parser, const std::string& path) {
    auto value = parser.read_ordered();
    if (!value) return std::unexpected(syntax_failure(path, value.error()));
    Audience audience;
    if (value->is_null()) return audience;
    if (value->is_string()) {
        audience.members.push_back(value->get<std::string>());
        return audience;
    }
    // all_of holds for an empty list, so [] is accepted with no members, while ["a", 1] falls
    // through to the shape failure.
    if (value->is_array() && std::all_of(value->begin(), value->end(), [](const auto& e) { return e.is_string(); })) {
        for (const auto& element : *value) audience.members.push_back(element.template get<std::string>());
        return audience;
    }
    return std::unexpected(shape_failure(parser, path, kAudienceMismatchShape));
}

// The rules bind straight into the record's fields. `iss` and `exp` must be present; a missing
// `aud` or `nonce` passes here and is refused later by its own comparison, with that comparison's
// message rather than a parse error.
RecordRead<IdTokenClaims> read_claims(std::string_view payload) {
    Parser parser(payload);
    auto claims = read_record_as<IdTokenClaims>(parser, "", [](IdTokenClaims& r) {
        return std::vector<MemberRule>{
            bind_member("iss", Presence::Required, r.iss, read_text),
            bind_member("aud", Presence::Defaulted, r.aud, read_audience),
            bind_member("exp", Presence::Required, r.exp, read_i64),
            bind_optional("nonce", r.nonce, read_text),
        };
    });
    if (!claims) return claims;
    if (auto finished = parser.finish(); !finished) return std::unexpected(syntax_failure("", finished.error()));
    return claims;
}

// The payload part of a three-part JWT.
std::optional<std::string_view> jwt_payload(std::string_view token) {
    // With exactly two dots both searches below must succeed. For "ab.cde.f" the dots are at 2 and
    // 6, so the payload is substr(3, 3), "cde". Empty parts are let through: ".." gives an empty
    // payload and leaves the verdict to the decoding and parsing steps. The result is a view into
    // `token` and must not outlive it.
    if (std::count(token.begin(), token.end(), '.') != 2) return std::nullopt;
    const std::size_t first_dot = token.find('.');
    const std::size_t second_dot = token.find('.', first_dot + 1);
    return token.substr(first_dot + 1, second_dot - first_dot - 1);
}

// Lets an issuer written "host/" equal a configured "host"; both sides are stripped before the
// comparison, and any other difference still counts.
std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

Result<void> refuse(std::string message) { return fail(AppError::auth(std::move(message))); }

}  // namespace

Result<void> verify_id_token(std::string_view id_token, std::string_view expected_issuer, std::string_view client_id,
                             std::string_view expected_nonce, std::uint64_t now) {
    const auto payload_text = jwt_payload(id_token);
    if (!payload_text) return refuse("id_token is not a JWT");

    auto payload = util::base64url::decode_explained(*payload_text);
    if (!payload) return refuse("id_token payload decode failed: " + payload.error());

    auto claims = read_claims(*payload);
    if (!claims) return refuse("id_token claims parse failed: " + without_path(claims.error()));

    if (without_trailing_slashes(claims->iss) != without_trailing_slashes(expected_issuer)) {
        return refuse("id_token issuer mismatch: " + claims->iss);
    }
    const auto& audience = claims->aud.members;
    // The client id has to be one of the listed audiences, compared exactly; further audiences
    // beside it do no harm.
    if (std::find(audience.begin(), audience.end(), client_id) == audience.end()) {
        return refuse("id_token audience mismatch");
    }
    // A negative `exp` lies before every `now`.
    if (claims->exp < 0 || static_cast<std::uint64_t>(claims->exp) <= now) return refuse("id_token expired");
    // An absent nonce is refused like a wrong one, so a token without the claim cannot pass.
    if (!claims->nonce || *claims->nonce != expected_nonce) return refuse("id_token nonce mismatch");
    return {};
}

Result<void> verify_id_token(std::string_view id_token, std::string_view expected_issuer, std::string_view client_id,
                             std::string_view expected_nonce) {
    return verify_id_token(id_token, expected_issuer, client_id, expected_nonce, now_unix_secs());
}

std::optional<std::string> bearer_subject(std::string_view bearer) {
    const auto payload_text = jwt_payload(bearer);
    if (!payload_text) return std::nullopt;
    auto payload = util::base64url::decode_explained(*payload_text);
    if (!payload) return std::nullopt;
    // A member given twice does not fail the parse here; the last value is the one used.
    auto claims = util::json::parse(*payload, {.last_duplicate_wins = true});
    if (!claims || !claims->is_object()) return std::nullopt;
    const auto sub = claims->find("sub");
    if (sub == claims->end() || !sub->is_string() || sub->get_ref<const std::string&>().empty()) return std::nullopt;
    return sub->get<std::string>();
}

}  // namespace kestrune::services::auth
