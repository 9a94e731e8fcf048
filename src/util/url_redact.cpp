#include "util/url_redact.hpp"

#include <array>

#include "util/text.hpp"

namespace kestrune::util::url {
namespace {

constexpr std::array<std::string_view, 6> kSecretNames = {"token", "key", "secret", "password", "code", "sig"};
constexpr std::string_view kTokenSuffix = "_token";
constexpr std::string_view kKeySuffix = "_key";

// "?" too: a value may hold a whole URL ("next=/login?token=…"), and a hash route puts its own
// query inside the fragment ("#/page?token=…").
bool is_param_separator(char c) { return c == '&' || c == ';' || c == '?'; }

// Appends one "name=value" parameter, its value hidden when the name is secret-looking.
void append_param(std::string& out, std::string_view param) {
    const std::size_t equals = param.find('=');
    if (equals != std::string_view::npos && is_secret_param_name(param.substr(0, equals))) {
        out.append(param.substr(0, equals + 1));
        out.append(kRedactedValue);
    } else {
        out.append(param);
    }
}

// Appends the parameters of `part` (a query or a fragment, without its "?" or "#").
void append_redacted_params(std::string& out, std::string_view part) {
    std::size_t start = 0;
    while (start <= part.size()) {
        std::size_t end = start;
        while (end < part.size() && !is_param_separator(part[end])) ++end;
        append_param(out, part.substr(start, end - start));
        if (end == part.size()) break;
        out.push_back(part[end]);
        start = end + 1;
    }
}

// Appends `path` with the values of its secret-looking path parameters hidden: a segment may
// carry parameters after ";" ("/files;token=…/x"), each running to the next ";" or "/".
void append_redacted_path(std::string& out, std::string_view path) {
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t semicolon = path.find(';', pos);
        out.append(path.substr(pos, semicolon - pos));
        if (semicolon == std::string_view::npos) return;
        out.push_back(';');
        std::size_t end = semicolon + 1;
        while (end < path.size() && path[end] != ';' && path[end] != '/') ++end;
        append_param(out, path.substr(semicolon + 1, end - semicolon - 1));
        pos = end;
    }
}

// Where a parameter's name or value ends inside free text.
bool ends_text_param(char c) {
    switch (c) {
        case '&': case ';': case '?': case '#': case '"': case '\'': case '<': case '>': case '`':
            return true;
        case ' ': case '\t': case '\n': case '\r': case '\f': case '\v':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string redact_secret_params_in_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        out.push_back(c);
        ++at;
        if (c != '?' && c != '&' && c != ';' && c != '#') continue;
        std::size_t name_end = at;
        while (name_end < text.size() && text[name_end] != '=' && !ends_text_param(text[name_end])) ++name_end;
        if (name_end == at || name_end == text.size() || text[name_end] != '=') continue;
        if (!is_secret_param_name(text.substr(at, name_end - at))) continue;
        std::size_t value_end = name_end + 1;
        while (value_end < text.size() && !ends_text_param(text[value_end])) ++value_end;
        out.append(text.substr(at, name_end + 1 - at));
        out.append(kRedactedValue);
        at = value_end;
    }
    return out;
}

bool is_secret_param_name(std::string_view name) {
    const std::string decoded = text::to_lower_ascii(text::percent_decode(name, true));
    if (decoded.ends_with(kTokenSuffix) || decoded.ends_with(kKeySuffix)) return true;
    for (std::string_view secret : kSecretNames) {
        if (decoded == secret) return true;
    }
    return false;
}

std::string redact_secret_params(std::string_view url) {
    const std::size_t fragment_at = url.find('#');
    const std::string_view before_fragment = url.substr(0, fragment_at);
    const std::size_t query_at = before_fragment.find('?');

    std::string out;
    out.reserve(url.size());
    append_redacted_path(out, before_fragment.substr(0, query_at));
    if (query_at != std::string_view::npos) {
        out.push_back('?');
        append_redacted_params(out, before_fragment.substr(query_at + 1));
    }
    if (fragment_at != std::string_view::npos) {
        out.push_back('#');
        append_redacted_params(out, url.substr(fragment_at + 1));
    }
    return out;
}

}  // namespace kestrune::util::url
