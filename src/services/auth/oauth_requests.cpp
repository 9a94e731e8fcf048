/*
 * Turns form fields into a POST body, sends it with `net::http_request` and sorts the answer by
 * status. For a token request, a 2xx body goes to `parse_token_response`, while any other body
 * goes through `decode_refused_body`, which picks one of three decoders so that the error message
 * is UTF-8 whatever the server sent. A revocation looks at the status alone and can also run on a
 * detached thread. The functions keep no state between calls: the static tables are constants, and
 * results are returned by value.
 */
#include "services/auth/oauth_requests.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/thread.hpp"
#include "logging/log.hpp"
#include "net/http_client.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::services::auth {

namespace {

constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_form_safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

// Works on bytes, not characters, so a two-byte UTF-8 letter C3 A9 becomes "%C3%A9", and "a b+c"
// becomes "a+b%2Bc". A literal plus must be escaped because a bare one stands for a space. The
// loop variable has to stay unsigned: with a signed char, bytes from 0x80 up would give `c >> 4` a
// negative index into `kHex`.
void append_form_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (is_form_safe(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

// Gives for example "404 Not Found"; a code without a known reason keeps its number and gets the
// placeholder instead.
std::string status_text(int status) {
    std::string_view reason = net::status_reason(status);
    return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

// Asked only about statuses outside 200 to 299. A 400 or 401 gives false, which marks the refusal
// as final.
bool is_transient_status(int status) {
    // A redirect is never followed, so it says nothing about the grant: keep the session.
    return status == 408 || status == 429 || (status >= 500 && status <= 599) || (status >= 300 && status <= 399);
}

// Writes one code point as one to four UTF-8 bytes: U+20AC takes the three-byte branch and gives
// E2 82 AC. Nothing is checked here, so callers must pass no surrogates and nothing above
// U+10FFFF; the decoders below rule both out before calling.
void append_code_point(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-8 with every malformed sequence (the maximal subpart) replaced by U+FFFD.
std::string decode_utf8(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        std::size_t need = 0;
        std::uint32_t cp = 0;
        // Allowed range of the next continuation byte. Only the first one after the lead can be
        // narrower than 80 to BF: E0 and F0 raise the lower bound to refuse overlong forms, ED
        // lowers the upper one to refuse surrogates, and F4 lowers it to stay within U+10FFFF.
        // Leads C0, C1 and F5 upwards can never start a valid sequence and fall to the last
        // branch.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { need = 2; cp = b & 0x0F; lo = b == 0xE0 ? 0xA0 : 0x80; hi = b == 0xED ? 0x9F : 0xBF; }
        else if (b >= 0xF0 && b <= 0xF4) { need = 3; cp = b & 0x07; lo = b == 0xF0 ? 0x90 : 0x80; hi = b == 0xF4 ? 0x8F : 0xBF; }
        else { out += kReplacement; ++i; continue; }
        std::size_t j = 1;
        for (; j <= need && i + j < in.size(); ++j) {
            const auto c = static_cast<unsigned char>(in[i + j]);
            if (c < lo || c > hi) break;
            lo = 0x80;
            hi = 0xBF;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The loop stopped early, on a bad byte or at the end of the input. The `j` bytes accepted
        // so far become one replacement, and the offending byte is read again as a possible start:
        // E2 82 41 gives one U+FFFD followed by "A".
        if (j <= need) {
            out += kReplacement;
            i += j;
            continue;
        }
        append_code_point(out, cp);
        i += need + 1;
    }
    return out;
}

std::string decode_utf16(std::string_view in, bool big_endian) {
    std::string out;
    std::size_t i = 0;
    // Reads two bytes at `at`, so the caller must have checked that `at + 1` is inside the input.
    auto unit = [&](std::size_t at) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(in[at]);
        const auto b = static_cast<unsigned char>(in[at + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    while (i + 1 < in.size()) {
        const std::uint32_t u = unit(i);
        i += 2;
        // A high surrogate needs a low one right behind it: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = U+1F600. Without its partner only the high unit is consumed and replaced, so
        // the following unit is still decoded in its own right.
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < in.size()) {
                const std::uint32_t low = unit(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            out += kReplacement;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out += kReplacement;
        } else {
            append_code_point(out, u);
        }
    }
    if (i < in.size()) out += kReplacement;  // an odd byte at the end
    return out;
}

// windows-1252, which the Encoding Standard also uses for the ISO-8859-1 and ASCII labels.
std::string decode_windows_1252(std::string_view in) {
    static constexpr std::uint16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    // Only bytes 80 to 9F go through the table, at index `c - 0x80`. All others equal their code
    // point, so E9 becomes U+00E9. Every byte maps to something, hence this decoder never emits a
    // replacement.
    for (unsigned char c : in) append_code_point(out, c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c);
    return out;
}

enum class Charset { Utf8, Utf16Le, Utf16Be, Windows1252 };

// The Encoding Standard's labels of the encodings decoded here; any other label reads as UTF-8.
Charset charset_of_label(std::string label) {
    label = util::text::to_lower_ascii(label);
    static constexpr std::string_view k1252[] = {
        "ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"};
    for (auto name : k1252) {
        if (label == name) return Charset::Windows1252;
    }
    if (label == "utf-16be") return Charset::Utf16Be;
    if (label == "csunicode" || label == "iso-10646-ucs-2" || label == "ucs-2" || label == "unicode" ||
        label == "unicodefeff" || label == "utf-16" || label == "utf-16le") {
        return Charset::Utf16Le;
    }
    return Charset::Utf8;
}

std::string trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

// Walks the parameters after the media type and returns at the first one named charset, even if
// its label is unknown.
Charset charset_of_content_type(std::string_view content_type) {
    std::size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = content_type.substr(at + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = rest.substr(0, next);
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos &&
            util::text::to_lower_ascii(trim_blanks(param.substr(0, eq))) == "charset") {
            std::string value = trim_blanks(param.substr(eq + 1));
            // The size test keeps a lone quote character from counting as both the opening and the
            // closing one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            return charset_of_label(value);
        }
        // `next` counts from the start of `rest`, so it is shifted back to an index into the whole
        // header. In "text/html; a=b; charset=latin1" the first semicolon is at 9 and `next` is 4,
        // which gives 9 + 1 + 4 = 14, the second semicolon.
        at = next == std::string_view::npos ? next : at + 1 + next;
    }
    return Charset::Utf8;
}

// An empty result means absent, null or of the wrong type; only `error` tells the last case apart,
// so the caller must look at it before using the result. `error` is left untouched otherwise and
// has to be empty on entry.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* name, std::string& error) {
    auto found = object.find(name);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) {
        error = fmt::format("invalid type for `{}`: expected a string", name);
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

std::string form_urlencoded(const FormFields& form) {
    std::string out;
    for (const auto& [name, value] : form) {
        // The first pair always writes at least "=", so the output is empty only before the first
        // pair, even when that pair has an empty name and value.
        if (!out.empty()) out += '&';
        append_form_encoded(out, name);
        out += '=';
        append_form_encoded(out, value);
    }
    return out;
}

std::expected<TokenResponse, std::string> parse_token_response(std::string_view body) {
    auto parsed = util::json::parse(body);
    if (!parsed) return std::unexpected(parsed.error().to_string());
    if (!parsed->is_object()) return std::unexpected("invalid type: expected a token response object");
    TokenResponse response;
    auto access = parsed->find("access_token");
    if (access == parsed->end()) return std::unexpected("missing field `access_token`");
    if (!access->is_string()) return std::unexpected("invalid type for `access_token`: expected a string");
    response.access_token = access->get<std::string>();
    std::string error;
    response.refresh_token = optional_text(*parsed, "refresh_token", error);
    // Skipped once `refresh_token` has failed, so the message names the first bad member.
    if (error.empty()) response.id_token = optional_text(*parsed, "id_token", error);
    if (!error.empty()) return std::unexpected(error);
    if (auto expires = parsed->find("expires_in"); expires != parsed->end() && !expires->is_null()) {
        // The unsigned test must come first, because `is_number_integer` is also true for unsigned
        // values. Taken by the signed branch, 9223372036854775808 would be converted without the
        // range check instead of being refused. A number such as 3600.0 is neither and is refused
        // as well.
        if (expires->is_number_unsigned()) {
            const auto value = expires->get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::unexpected("invalid value for `expires_in`: out of range for i64");
            }
            response.expires_in = static_cast<std::int64_t>(value);
        } else if (expires->is_number_integer()) {
            response.expires_in = expires->get<std::int64_t>();
        } else {
            return std::unexpected("invalid type for `expires_in`: expected an integer");
        }
    }
    return response;
}

std::string decode_refused_body(std::string_view body, std::string_view content_type) {
    // The marks are tested before the label, so FF FE 41 00 reads as "A" even when the header says
    // latin1. The mark is cut off first, since the decoders would otherwise turn it into a
    // character of the text.
    if (body.starts_with("\xEF\xBB\xBF")) return decode_utf8(body.substr(3));
    if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);
    if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);
    switch (charset_of_content_type(content_type)) {
        case Charset::Utf16Le: return decode_utf16(body, false);
        case Charset::Utf16Be: return decode_utf16(body, true);
        case Charset::Windows1252: return decode_windows_1252(body);
        case Charset::Utf8: break;
    }
    return decode_utf8(body);
}

std::expected<TokenResponse, TokenRequestError> post_token_request(std::string_view frontend_api, const FormFields& form) {
    net::HttpClientRequest request;
    request.method = "POST";
    request.url = fmt::format("{}/oauth/token", frontend_api);
    request.headers.set("Content-Type", std::string(kFormContentType));
    request.body = form_urlencoded(form);
    request.timeout = kOAuthRequestTimeout;
    auto response = net::http_request(request);
    if (!response) {
        return std::unexpected(TokenRequestError{true, fmt::format("OAuth token request failed: {}", response.error().to_string())});
    }
    if (response->status < 200 || response->status > 299) {
        const std::string* content_type = response->headers.find("Content-Type");
        const std::string text = decode_refused_body(response->body, content_type ? *content_type : std::string_view{});
        return std::unexpected(TokenRequestError{is_transient_status(response->status),
                                                 fmt::format("OAuth token endpoint returned {}: {}",
                                                             status_text(response->status), text)});
    }
    auto parsed = parse_token_response(response->body);
    if (!parsed) {
        return std::unexpected(TokenRequestError{true, fmt::format("Failed to parse token response: {}", parsed.error())});
    }
    return std::move(*parsed);
}

FormFields refresh_grant_form(std::string_view refresh_token, std::string_view client_id) {
    // Copies both views, so the returned form does not depend on the caller's strings staying
    // alive.
    return {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh_token)}, {"client_id", std::string(client_id)}};
}

Result<void> revoke_refresh_token(std::string_view frontend_api, std::string_view client_id,
                                  std::string_view refresh_token) {
    net::HttpClientRequest request;
    request.method = "POST";
    request.url = fmt::format("{}/oauth/revoke", frontend_api);
    request.headers.set("Content-Type", std::string(kFormContentType));
    request.body = form_urlencoded({{"token", std::string(refresh_token)},
                                    {"token_type_hint", "refresh_token"},
                                    {"client_id", std::string(client_id)}});
    request.timeout = kOAuthRequestTimeout;
    auto response = net::http_request(request);
    if (!response) return fail(AppError::auth(fmt::format("OAuth revoke request failed: {}", response.error().to_string())));
    if (response->status < 200 || response->status > 299) {
        // Unlike a refused token request, the message carries only the status; the answer's body
        // is left out.
        return fail(AppError::auth(fmt::format("OAuth revoke endpoint returned {}", status_text(response->status))));
    }
    return {};
}

void revoke_in_background(std::string frontend_api, std::string client_id, std::string refresh_token,
                          std::string_view target, std::string_view message) {
    // The thread can outlive the caller, so the closure owns every string it uses, including
    // copies of the two views. `target` and `message` themselves stay usable below, whereas the
    // three strings have been moved from by then.
    auto body = [frontend_api = std::move(frontend_api), client_id = std::move(client_id),
                 refresh_token = std::move(refresh_token), target = std::string(target), message = std::string(message)] {
        if (auto revoked = revoke_refresh_token(frontend_api, client_id, refresh_token); !revoked) {
            logging::warn(target, message, {{"error", revoked.error().to_string()}});
        }
    };
    if (auto started = core::spawn_detached_thread("kestrune-revoke", core::default_thread_stack_bytes(), std::move(body));
        !started) {
        // Reached when the thread could not be started: no revocation was attempted, and the
        // warning is logged on the caller's thread.
        logging::warn(target, message, {{"error", started.error().to_string()}});
    }
}

}  // namespace kestrune::services::auth
