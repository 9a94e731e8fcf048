#include "services/redaction/rule_starts.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "services/redaction/start_search.hpp"

namespace kestrune::services::redaction {

using namespace starts;

namespace {

// Characters of the rules' key names, `[a-z0-9_.-]` (case-insensitive).
constexpr ByteSet kNameChars{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-"};
// Characters of a database scheme with its driver suffix, `[a-z0-9+]` (case-insensitive).
constexpr ByteSet kDatabaseSchemeChars{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"};
// Characters of any address scheme, `[A-Za-z0-9+.-]`.
constexpr ByteSet kSchemeChars{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+.-"};
constexpr ByteSet kAssignmentSigns{":="};
constexpr ByteSet kQuotes{"\"'"};
// The longest UTF-8 character, the most a one-character lookbehind can reach back.
constexpr std::size_t kMaxCharBytes = 4;

// For rules that start with one of `words` right before an `anchor` byte: the first anchor at or
// after `from` with such a word, the window spanning the starts of the words that end there.
std::optional<StartWindow> word_before(std::string_view text, std::size_t from, std::string_view anchor,
                                       std::initializer_list<std::string_view> words) {
    for (std::size_t at = from; (at = find_literal(text, at, anchor)) != npos; ++at) {
        std::optional<StartWindow> window;
        for (std::string_view word : words) {
            const std::size_t start = caseless_start_before(text, at, word);
            if (start == npos || start < from) continue;
            window = window ? StartWindow{std::min(window->first, start), std::max(window->last, start)}
                            : StartWindow{start, start};
        }
        if (window) return window;
    }
    return std::nullopt;
}

// For the assignment rules, `key["']?[ \t]*[:=]` with a key of name characters holding one of
// `words`: from each ":" or "=" the blanks, a quote and the key are read backwards. The key ends
// where the name characters do, and starts anywhere in their run.
std::optional<StartWindow> assignment_starts(std::string_view text, std::size_t from, const CaselessWords& words) {
    for (std::size_t at = from; (at = find_any(text, at, kAssignmentSigns)) != npos; ++at) {
        std::size_t key_end = run_start(text, at, kBlanks);
        if (key_end > 0 && kQuotes.contains(text[key_end - 1])) --key_end;
        const std::size_t key_start = caseless_run_start(text, key_end, kNameChars);
        if (key_start == key_end || key_end - 1 < from) continue;
        if (words.found_in(text, key_start, key_end)) return StartWindow{key_start, key_end - 1};
    }
    return std::nullopt;
}

// For the address rules, `scheme://…@` with no white space from the scheme to the "@": from each
// "://" whose scheme `scheme_start` accepts (it gives where the scheme may start, or npos) and
// after which an "@" comes before any white space. One window reaches from the scheme to that "@",
// so that every address ending there is searched in one go (the patterns skip over a password
// with no "@", which holds only within one search).
template <typename SchemeStart>
std::optional<StartWindow> address_starts(std::string_view text, std::size_t from, SchemeStart scheme_start) {
    constexpr std::string_view kSeparator = "://";
    std::size_t at_sign = npos;
    // [anchor, clean_until) is known to hold no white space.
    std::size_t clean_until = 0;
    for (std::size_t at = from; (at = find_literal(text, at, kSeparator)) != npos; ++at) {
        if (at_sign == npos || at_sign < at + kSeparator.size()) {
            at_sign = find_literal(text, at + kSeparator.size(), "@");
            if (at_sign == npos) return std::nullopt;
        }
        if (clean_until < at_sign) {
            const std::size_t space = find_any(text.substr(0, at_sign), std::max(at, clean_until), kAsciiSpace);
            if (space != npos) {
                // No address before this white space reaches an "@".
                at = space;
                continue;
            }
            clean_until = at_sign;
        }
        const std::size_t scheme = scheme_start(text, at);
        if (scheme != npos) return StartWindow{scheme, at_sign};
    }
    return std::nullopt;
}

}  // namespace

std::optional<StartWindow> private_key_starts(std::string_view text, std::size_t from) {
    const std::size_t begin = find_literal(text, from, "-----BEGIN ");
    if (begin == npos) return std::nullopt;
    // From the first begin line on, the search runs to the end in one go: the pattern skips key
    // text that no later begin line can end either, and that skip holds only within one search.
    return StartWindow{begin, text.size()};
}

std::optional<StartWindow> gitlab_pat_starts(std::string_view text, std::size_t from) {
    const std::size_t token = find_literal(text, from, "glpat-");
    if (token == npos) return std::nullopt;
    // The match takes the one character before the token along.
    return StartWindow{token >= kMaxCharBytes ? token - kMaxCharBytes : 0, token};
}

std::optional<StartWindow> azure_account_key_starts(std::string_view text, std::size_t from) {
    return word_before(text, from, "=", {"accountkey", "sharedaccesskey", "sharedaccesssignature"});
}

std::optional<StartWindow> kube_cert_data_starts(std::string_view text, std::size_t from) {
    return word_before(text, from, ":", {"client-key-data", "client-certificate-data", "certificate-authority-data"});
}

std::optional<StartWindow> connection_string_starts(std::string_view text, std::size_t from) {
    static constexpr CaselessWords kSchemes{"postgres", "mysql", "mariadb", "mssql", "sqlserver", "mongodb", "redis", "amqp"};
    return address_starts(text, from, [](std::string_view text, std::size_t end) {
        const std::size_t scheme = caseless_run_start(text, end, kDatabaseSchemeChars);
        return kSchemes.found_in(text, scheme, end) ? scheme : npos;
    });
}

std::optional<StartWindow> netrc_password_starts(std::string_view text, std::size_t from) {
    constexpr std::string_view kWord = "password";
    for (std::size_t at = from; (at = find_literal(text, at, kWord)) != npos; ++at) {
        // The word follows a line start or blanks, and blanks follow it.
        const bool opens = at == 0 || text[at - 1] == '\n' || kBlanks.contains(text[at - 1]);
        const bool closes = at + kWord.size() < text.size() && kBlanks.contains(text[at + kWord.size()]);
        if (opens && closes) return StartWindow{line_start(text, at, from), at};
    }
    return std::nullopt;
}

std::optional<StartWindow> password_or_token_assignment_starts(std::string_view text, std::size_t from) {
    static constexpr CaselessWords kWords{"pass", "pwd", "key", "secret", "token", "credential", "auth"};
    return assignment_starts(text, from, kWords);
}

std::optional<StartWindow> key_assignment_starts(std::string_view text, std::size_t from) {
    static constexpr CaselessWords kWords{"auth", "key", "secret", "token"};
    return assignment_starts(text, from, kWords);
}

std::optional<StartWindow> url_userinfo_starts(std::string_view text, std::size_t from) {
    return address_starts(text, from, [](std::string_view text, std::size_t end) {
        const std::size_t scheme = run_start(text, end, kSchemeChars);
        return scheme < end ? scheme : npos;
    });
}

}  // namespace kestrune::services::redaction
