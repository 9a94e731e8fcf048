#include "services/redaction/rule_starts.hpp"

#include <algorithm>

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
constexpr ByteSet kQuotes{"\"'"};
// What a value may stand in: a string's quotes, or a template literal's backticks.
constexpr ByteSet kValueQuotes{"\"'`"};
// The longest UTF-8 character, the most a one-character lookbehind can reach back.
constexpr std::size_t kMaxCharBytes = 4;

// For rules that begin with one of `words` right before an `anchor` (which no word holds): at
// each anchor, one window over the starts of the words that end there.
void words_before(std::string_view text, std::string_view anchor, const CaselessWords& words,
                  std::vector<StartWindow>& windows) {
    const LiteralFinder anchors(anchor);
    for (std::size_t at = 0; (at = anchors.find(text, at)) != npos; ++at) {
        if (auto starts = words.starts_ending_at(text, at)) windows.push_back({starts->first, starts->second});
    }
}

// For the assignment rules, `key["']?[ \t]*[:=]value`: from each ":" or "=" the blanks, a quote
// and the key are read backwards. The key ends where the name characters do and may start
// anywhere in their run; `key_fits` tells whether some key in that run can be the rule's, and
// `value_fits` whether what follows the sign can be its value.
using KeyTest = bool (*)(std::string_view text, std::size_t key_start, std::size_t key_end);
using ValueTest = bool (*)(std::string_view text, std::size_t after_sign);

void assignment_starts(std::string_view text, KeyTest key_fits, ValueTest value_fits,
                       std::vector<StartWindow>& windows) {
    LiteralCursor colons(text, ":");
    LiteralCursor equals(text, "=");
    for (std::size_t at = 0;; ++at) {
        at = std::min(colons.next(at), equals.next(at));
        if (at == npos) return;
        std::size_t key_end = run_start(text, at, kBlanks);
        if (key_end > 0 && kQuotes.contains(text[key_end - 1])) --key_end;
        const std::size_t key_start = caseless_run_start(text, key_end, kNameChars);
        if (key_start < key_end && key_fits(text, key_start, key_end) && value_fits(text, at + 1)) {
            windows.push_back({key_start, key_end - 1});
        }
    }
}

bool any_value(std::string_view, std::size_t) { return true; }

// generic_assignment's keys: a password word or a token word anywhere in the key, "pass" or
// "auth" as a part of its own (between the key's ends or "_", "." and "-"), or "key" right after
// one of the words that make it a secret's key (with at most one "_" or "-" between).
bool names_password_or_token(std::string_view text, std::size_t key_start, std::size_t key_end) {
    static constexpr CaselessWords kAnywhere{"password", "passwd", "pwd", "secret", "token", "credential"};
    static constexpr CaselessWords kWholeParts{"pass", "auth"};
    static constexpr CaselessWords kKey{"key"};
    static constexpr CaselessWords kKeyKinds{"api", "private", "encryption", "signing", "master"};
    static constexpr ByteSet kPartSeparators{"_.-"};
    static constexpr ByteSet kKindSeparators{"_-"};
    const std::string_view key = text.substr(0, key_end);
    for (std::size_t pos = key_start; pos < key_end; ++pos) {
        const char byte = key[pos];
        if (!kAnywhere.may_start(byte) && !kWholeParts.may_start(byte) && !kKey.may_start(byte)) continue;
        if (kAnywhere.length_at(key, pos) != npos) return true;
        if (const std::size_t length = kWholeParts.length_at(key, pos); length != npos) {
            const bool opens = pos == key_start || kPartSeparators.contains(key[pos - 1]);
            const bool closes = pos + length == key_end || kPartSeparators.contains(key[pos + length]);
            if (opens && closes) return true;
        }
        if (kKey.length_at(key, pos) != npos) {
            const bool separated = pos > key_start && kKindSeparators.contains(key[pos - 1]);
            for (std::size_t kind_end : {pos, separated ? pos - 1 : pos}) {
                const auto kinds = kKeyKinds.starts_ending_at(key, kind_end);
                if (kinds && kinds->second >= key_start) return true;
            }
        }
    }
    return false;
}

// high_entropy_assignment's keys hold one of its words anywhere.
bool names_a_key(std::string_view text, std::size_t key_start, std::size_t key_end) {
    static constexpr CaselessWords kWords{"auth", "key", "secret", "token"};
    return kWords.found_in(text, key_start, key_end);
}

// high_entropy_assignment's value: after blanks and a quote, at least 32 characters of
// `[a-z0-9+/]` (and the dots between its parts) read case-insensitively. Bytes of other
// characters count too, which only lets more through.
bool long_key_text_follows(std::string_view text, std::size_t after_sign) {
    constexpr std::size_t kMinValue = 32;
    static constexpr ByteSet kValueChars{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/."};
    std::size_t at = after_sign;
    while (at < text.size() && kBlanks.contains(text[at])) ++at;
    if (at < text.size() && kValueQuotes.contains(text[at])) ++at;
    std::size_t length = 0;
    for (; at < text.size() && length < kMinValue; ++at, ++length) {
        const char c = text[at];
        if (!kValueChars.contains(c) && static_cast<unsigned char>(c) < 0x80) break;
    }
    return length >= kMinValue;
}

// For the address rules, `scheme://…@` with no white space from the scheme to the "@": each "://"
// whose scheme `scheme_start` accepts (it gives where the scheme may start, or npos) and after
// which an "@" comes before any white space. One window reaches from the scheme to that "@", so
// that the addresses ending there are searched in one go: the patterns skip over a password with
// no "@", and a skip holds only within one search.
template <typename SchemeStart>
void address_starts(std::string_view text, SchemeStart scheme_start, std::vector<StartWindow>& windows) {
    constexpr std::string_view kSeparator = "://";
    LiteralCursor at_signs(text, "@");
    // [anchor, clean_until) is known to hold no white space.
    std::size_t clean_until = 0;
    const LiteralFinder separators(kSeparator);
    for (std::size_t at = 0; (at = separators.find(text, at)) != npos; ++at) {
        const std::size_t at_sign = at_signs.next(at + kSeparator.size());
        if (at_sign == npos) return;
        if (clean_until < at_sign) {
            const std::size_t space = find_any(text.substr(0, at_sign), std::max(at, clean_until), kAsciiSpace);
            if (space != npos) {
                // No address that starts before this white space reaches an "@".
                at = space;
                continue;
            }
            clean_until = at_sign;
        }
        const std::size_t scheme = scheme_start(text, at);
        if (scheme == npos) continue;
        windows.push_back({scheme, at_sign});
        // The addresses up to this "@" are in the window.
        at = at_sign;
    }
}

}  // namespace

void private_key_starts(std::string_view text, std::vector<StartWindow>& windows) {
    const std::size_t begin = find_literal(text, 0, "-----BEGIN ");
    // From the first begin line on, the search runs to the end in one go: the pattern skips key
    // text that no later begin line can end either, and a skip holds only within one search.
    if (begin != npos) windows.push_back({begin, text.size()});
}

void aws_secret_beside_id_starts(std::string_view text, std::vector<StartWindow>& windows) {
    // The pattern's reach: a 40-byte secret, then a gap of up to three lines' stretches (two line
    // breaks), each of at most sixteen pieces of at most 200 characters (up to four bytes each),
    // then the marker. A match starts at the marker itself or at most that far before it.
    constexpr std::size_t kSecretBytes = 40;
    constexpr std::size_t kStretchBytes = 16 * 200 * kMaxCharBytes;
    constexpr std::size_t kReachBack = kSecretBytes + 3 * kStretchBytes + 2;
    const LiteralFinder markers("[REDACTED:aws_access_key]");
    for (std::size_t at = 0; (at = markers.find(text, at)) != npos; ++at) {
        windows.push_back({at >= kReachBack ? at - kReachBack : 0, at});
    }
}

void gitlab_pat_starts(std::string_view text, std::vector<StartWindow>& windows) {
    const LiteralFinder tokens("glpat-");
    for (std::size_t at = 0; (at = tokens.find(text, at)) != npos; ++at) {
        // The match takes the one character before the token along.
        windows.push_back({at >= kMaxCharBytes ? at - kMaxCharBytes : 0, at});
    }
}

void azure_account_key_starts(std::string_view text, std::vector<StartWindow>& windows) {
    static constexpr CaselessWords kKeyNames{"accountkey", "sharedaccesskey", "sharedaccesssignature"};
    words_before(text, "=", kKeyNames, windows);
}

void kube_cert_data_starts(std::string_view text, std::vector<StartWindow>& windows) {
    static constexpr CaselessWords kFieldNames{"client-key-data", "client-certificate-data",
                                               "certificate-authority-data"};
    words_before(text, ":", kFieldNames, windows);
}

void connection_string_starts(std::string_view text, std::vector<StartWindow>& windows) {
    static constexpr CaselessWords kSchemes{"postgres", "mysql", "mariadb", "mssql", "sqlserver", "mongodb", "redis", "amqp"};
    address_starts(
        text,
        [](std::string_view text, std::size_t end) {
            const std::size_t scheme = caseless_run_start(text, end, kDatabaseSchemeChars);
            return kSchemes.found_in(text, scheme, end) ? scheme : npos;
        },
        windows);
}

void netrc_password_starts(std::string_view text, std::vector<StartWindow>& windows) {
    constexpr std::string_view kWord = "password";
    const LiteralFinder words(kWord);
    for (std::size_t at = 0; (at = words.find(text, at)) != npos; ++at) {
        // The word follows a line start or blanks, and blanks follow it; the match starts on its line.
        const bool opens = at == 0 || text[at - 1] == '\n' || kBlanks.contains(text[at - 1]);
        const bool closes = at + kWord.size() < text.size() && kBlanks.contains(text[at + kWord.size()]);
        if (!opens || !closes) continue;
        // A line start at or before the last window's end is as good as the real one.
        const std::size_t searched = windows.empty() ? 0 : windows.back().last;
        windows.push_back({line_start(text, at, searched), at});
    }
}

void password_or_token_assignment_starts(std::string_view text, std::vector<StartWindow>& windows) {
    assignment_starts(text, names_password_or_token, any_value, windows);
}

void key_assignment_starts(std::string_view text, std::vector<StartWindow>& windows) {
    assignment_starts(text, names_a_key, long_key_text_follows, windows);
}

void url_userinfo_starts(std::string_view text, std::vector<StartWindow>& windows) {
    address_starts(
        text,
        [](std::string_view text, std::size_t end) {
            const std::size_t scheme = run_start(text, end, kSchemeChars);
            return scheme < end ? scheme : npos;
        },
        windows);
}

}  // namespace kestrune::services::redaction
