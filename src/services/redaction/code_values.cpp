#include "services/redaction/code_values.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace kestrune::services::redaction {

namespace {

constexpr std::string_view kPlaceholderWords[] = {
    "bool",   "true",    "null",    "none",    "false",     "number",      "object",
    "string", "unknown", "integer", "boolean", "undefined", "same-origin",
};
// Longer than every placeholder word, so longer values skip the comparison.
constexpr std::size_t kPlaceholderMaxBytes = 15;
// Longer than the calls, chains and references an assignment's value holds in code (a value runs
// to a blank or a quote): a longer one is taken for a literal without being read further.
constexpr std::size_t kLongestCodeValue = 256;

// The words a variable holding a credential is named by.
constexpr std::string_view kCredentialWords[] = {
    "password", "passwd", "pwd",    "pass",  "passphrase", "token",  "tokens",  "secret", "secrets",
    "auth",     "key",    "apikey", "creds", "credential", "credentials", "cookie", "session",
};

// Beside the credential words, the words of a constant's or a placeholder's name that stands for
// a credential (`SECRET_KEY`, `API_TOKEN`, `USERNAME`, `YOUR_API_TOKEN`).
constexpr std::string_view kPlaceholderNameWords[] = {"api", "access", "user", "username", "name", "client",
                                                      "id", "private", "the", "here", "value", "db"};
constexpr std::size_t kLongestPlaceholderName = 40;

// The schemes an Authorization header's value opens with.
constexpr std::string_view kSchemeWords[] = {"basic", "bearer", "token", "digest", "negotiate", "ntlm", "hawk", "oauth"};

// The type names an annotation most often gives a password or a token.
constexpr std::string_view kTypeNames[] = {
    "str",   "bytes",  "bytearray", "int",    "float",    "bool",  "dict", "list",  "tuple",
    "set",   "object", "Any",       "Optional", "Union",  "None",  "Callable", "Mapping", "Sequence",
    "String", "string", "number",   "boolean", "unknown", "Secret", "SecretStr", "SecretBytes",
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The length of the name at the start of `text`, 0 when none starts there.
std::size_t name_length(std::string_view text) {
    if (text.empty() || !is_name_start(text.front())) return 0;
    std::size_t n = 1;
    while (n < text.size() && is_name_char(text[n])) ++n;
    return n;
}

// The length of the chain of names joined by ".", "?.", "->" or "::" at the start of `text`, and
// how many names it holds.
std::pair<std::size_t, std::size_t> chain_length(std::string_view text) {
    std::size_t at = name_length(text);
    if (at == 0) return {0, 0};
    std::size_t names = 1;
    for (;;) {
        std::size_t joint = 0;
        for (std::string_view join : {".", "?.", "->", "::"}) {
            if (text.substr(at).starts_with(join)) joint = join.size();
        }
        if (joint == 0) break;
        const std::size_t next = name_length(text.substr(at + joint));
        if (next == 0) break;
        at += joint + next;
        ++names;
    }
    return {at, names};
}

// Whether a name is one a program would write: its digits, if any, end it or one of its words
// between underscores (`v2`, `sha256`, `x86_64`, `boto3`). Generated credentials scatter theirs
// (`t7wc07earx11`, `cd6X4Ik`), which no attribute is named by.
bool is_written_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (!digit || i + 1 == name.size()) continue;
        const char next = name[i + 1];
        if (!(next >= '0' && next <= '9') && next != '_') return false;
    }
    return true;
}

}  // namespace

bool holds_written_names(std::string_view chain) {
    for (std::size_t at = 0; at < chain.size();) {
        const std::size_t length = name_length(chain.substr(at));
        if (length == 0) {
            ++at;
            continue;
        }
        if (!is_written_name(chain.substr(at, length))) return false;
        at += length;
    }
    return true;
}

namespace {

// The words of a name: its parts between underscores, and a camel-case name's humps.
std::vector<std::string> name_words(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool hump = c >= 'A' && c <= 'Z' && i > 0 && name[i - 1] >= 'a' && name[i - 1] <= 'z';
        if (c == '_' || c == '$' || hump) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (c == '_' || c == '$') continue;
        }
        word.push_back(lower(c));
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

bool is_credential_word(std::string_view word) {
    for (std::string_view known : kCredentialWords) {
        if (word == known) return true;
    }
    return false;
}

// A name that itself names a credential variable: one of the words alone, or a name made of
// several words one of which is (`new_password`, `csrfToken`), starting in lower case or "_".
bool names_credential_variable(std::string_view name) {
    const std::vector<std::string> words = name_words(name);
    if (words.size() == 1) return is_credential_word(words.front()) && equals_ignoring_case(name, words.front());
    if (name.front() >= 'A' && name.front() <= 'Z') return false;
    for (const std::string& word : words) {
        if (is_credential_word(word)) return true;
    }
    return false;
}

bool is_type_name(std::string_view name) {
    for (std::string_view type : kTypeNames) {
        if (name == type) return true;
    }
    return name.starts_with("t.") || name.starts_with("typing.");
}

// A backtick run that a shell replaces by a command's output: what it holds reads as a command
// (words apart, a variable, a pipe or a redirection, or one word of lower-case letters such as
// `hostname`). Anything else in backticks is the text of a template literal, as JavaScript writes a
// string: `` const password = `s3cr3t-Pa55` `` holds a literal. An unclosed run is read as a command.
bool is_command_in_backticks(std::string_view value) {
    if (!value.starts_with("`")) return false;
    const std::size_t close = value.find('`', 1);
    if (close == std::string_view::npos) return true;
    const std::string_view inside = value.substr(1, close - 1);
    if (inside.find_first_of(" \t$|;&<>(") != std::string_view::npos) return true;
    return !inside.empty() && inside.find_first_not_of("abcdefghijklmnopqrstuvwxyz-_./") == std::string_view::npos;
}

// A reference that a shell, a format string or a template fills in, at the start of `value`:
// also PowerShell's `$env:NAME`, Ruby's `#{name}` and docker compose's escaped `$${NAME}`.
bool is_reference(std::string_view value) {
    if (value.starts_with("$(") || is_command_in_backticks(value)) return true;
    if (value.starts_with("$env:") && name_length(value.substr(5)) > 0) return true;
    if (value.starts_with("#{") || value.starts_with("$${")) return true;
    if (value.starts_with("${") || (value.starts_with("$") && name_length(value.substr(1)) > 0)) return true;
    if (value.starts_with("%") && value.size() > 2 && name_length(value.substr(1)) == value.size() - 2 &&
        value.back() == '%') {
        return true;
    }
    if (value.starts_with("%(")) return true;
    if (value.starts_with("{{") || (value.starts_with("{") && name_length(value.substr(1)) > 0)) return true;
    return value.starts_with("<") && value.size() > 2 && value.find('>') != std::string_view::npos;
}

// A reference that is the whole of a value: "$DB_PASSWORD", "${TOKEN}", "{token}", "%(password)s",
// "%s", "$(gh auth token)", a backtick command, "{{ vault_password }}", "${{ secrets.TOKEN }}".
bool is_whole_reference(std::string_view value) {
    if (value == "%s" || value == "%r") return true;
    // A positional field of a format: "{}", "{0}".
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}' &&
        value.substr(1, value.size() - 2).find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    if (value.starts_with("$env:")) return 5 + name_length(value.substr(5)) == value.size();
    if (value.starts_with("#{") || value.starts_with("$${")) return value.back() == '}' && value.find('}') == value.size() - 1;
    // A format field naming an attribute: f"{self.username}".
    if (value.size() > 2 && value.front() == '{' && value.back() == '}' &&
        chain_length(value.substr(1)).first == value.size() - 2) {
        return true;
    }
    if (!is_reference(value)) return false;
    if (value.starts_with("$(") || value.starts_with("`") || value.starts_with("{{") || value.starts_with("${") ||
        value.starts_with("<")) {
        return true;
    }
    const std::size_t skip = value.starts_with("%(") ? 2 : 1;
    const std::size_t name = name_length(value.substr(skip));
    const std::size_t rest = value.size() - skip - name;
    return rest == 0 || (rest == 1 && (value.back() == '}' || value.back() == '%')) ||
           (value.starts_with("%(") && value.substr(skip + name).starts_with(")"));
}

// Words in square brackets stand where a tool has hidden a value ("[secure]", "[HIDDEN]"), as the
// markers of this one do. Only letters: a bracketed run with digits may be the secret itself.
constexpr std::string_view kPlaceholderWordChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_ ";

bool is_bracketed_placeholder(std::string_view value) {
    if (value.size() < 3 || value.front() != '[' || value.back() != ']') return false;
    return value.substr(1, value.size() - 2).find_first_not_of(kPlaceholderWordChars) == std::string_view::npos;
}

// An address with no user-info, query or fragment (`token_endpoint="https://localhost/oauth/token"`)
// says where a credential is asked for, and holds none.
bool is_plain_address(std::string_view value) {
    const std::size_t scheme_end = value.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0 || name_length(value) != scheme_end) return false;
    return value.find_first_of("@?#") == std::string_view::npos && value.find_first_of(" \t") == std::string_view::npos;
}

// The fields of a docstring (`:param auth: (optional) Auth tuple…`, `:type password: str`) describe
// the name they follow: what stands after it is prose.
constexpr std::string_view kFieldWords[] = {"param", "parameter", "arg", "argument", "key", "keyword",
                                            "kwarg", "type", "ivar", "cvar", "var", "raises"};

bool describes_a_field(std::string_view text, std::size_t begin) {
    std::size_t at = begin;
    while (at > 0 && is_blank(text[at - 1])) --at;
    if (at == 0 || text[at - 1] != ':') return false;
    --at;
    const std::size_t name_end = at;
    while (at > 0 && is_name_char(text[at - 1])) --at;
    if (at == name_end || at == 0 || !is_blank(text[at - 1])) return false;
    std::size_t word_end = at - 1;
    while (word_end > 0 && is_blank(text[word_end - 1])) --word_end;
    std::size_t word_begin = word_end;
    while (word_begin > 0 && is_name_char(text[word_begin - 1])) --word_begin;
    if (word_begin == 0 || text[word_begin - 1] != ':') return false;
    const std::string_view word = text.substr(word_begin, word_end - word_begin);
    for (std::string_view field : kFieldWords) {
        if (word == field) return true;
    }
    return false;
}

// What a line goes on with after the value, blanks skipped.
char next_after(std::string_view text, std::size_t end) {
    while (end < text.size() && is_blank(text[end])) ++end;
    return end < text.size() ? text[end] : '\0';
}

// The character the value stands after, blanks skipped, and the one before it (a quote opening a
// quoted value, then the assignment's sign).
char sign_before(std::string_view text, std::size_t begin) {
    while (begin > 0 && is_blank(text[begin - 1])) --begin;
    return begin > 0 ? text[begin - 1] : '\0';
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// A shell's parameter expansion (`${DB_PASSWORD:?missing}`, `${X:-default}`, `${X:+set}`) reads
// as a name, ":" and a value: what follows the ":" is the expansion's operator and its word, code.
bool in_parameter_expansion(std::string_view text, std::size_t begin) {
    if (begin == 0 || text[begin - 1] != ':' || begin >= text.size() ||
        std::string_view("-?+=").find(text[begin]) == std::string_view::npos) {
        return false;
    }
    std::size_t name = begin - 1;
    while (name > 0 && (is_name_char(text[name - 1]) && text[name - 1] != '$')) --name;
    return name >= 2 && name < begin - 1 && text.substr(name - 2, 2) == "${";
}

// A variable's or a constant's spelling: opening in lower case or with "_", or in capitals throughout.
bool is_variable_style(std::string_view name) {
    if (name.empty()) return false;
    if ((name.front() >= 'a' && name.front() <= 'z') || name.front() == '_') return true;
    return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Whether the value at `begin`, up to `end`, is a keyword argument of a call: `name=` stands right
// after the call's "(" or a "," between its arguments (`filter_by(access_token=token)`,
// `login(user, password=pw).json()`), and a ")" or "," ends the value. Read within the line; a
// shell's or a makefile's `$(…)` is no call.
bool is_keyword_argument(std::string_view text, std::size_t begin, std::size_t end) {
    const char after = next_after(text, end);
    if (after != ')' && after != ',') return false;
    std::size_t at = begin;
    while (at > 0 && is_blank(text[at - 1])) --at;
    if (at < 2 || text[at - 1] != '=' || std::string_view("=!<>").find(text[at - 2]) != std::string_view::npos) return false;
    --at;
    while (at > 0 && is_blank(text[at - 1])) --at;
    const std::size_t key_end = at;
    while (at > 0 && is_name_char(text[at - 1])) --at;
    if (at == key_end) return false;
    while (at > 0 && is_blank(text[at - 1])) --at;
    if (at == 0 || (text[at - 1] != '(' && text[at - 1] != ',')) return false;
    // Back over the arguments before it to the "(" that opens them, which a call's name precedes.
    std::size_t depth = 0;
    while (at > 0) {
        const char c = text[--at];
        if (c == '\n') return false;
        if (c == ')' || c == ']' || c == '}') {
            ++depth;
        } else if (c == '(' || c == '[' || c == '{') {
            if (depth == 0) return c == '(' && at > 0 && is_name_char(text[at - 1]) && text[at - 1] != '$';
            --depth;
        }
    }
    return false;
}

bool is_bare_code(std::string_view text, std::size_t begin, std::size_t end) {
    std::string_view value = text.substr(begin, end - begin);
    if (is_reference(value) || is_whole_reference(value) || is_bracketed_placeholder(value)) return true;
    if (value.starts_with("new ")) return true;
    // A parenthesised or bracketed expression is code when what it opens with is.
    if ((value.starts_with("(") || value.starts_with("[")) && end - begin > 1 && is_bare_code(text, begin + 1, end)) {
        return true;
    }
    // What closes an enclosing call or literal is not part of the value.
    std::size_t trimmed_end = end;
    while (trimmed_end > begin && std::string_view(")]},;:").find(text[trimmed_end - 1]) != std::string_view::npos) {
        --trimmed_end;
    }
    value = text.substr(begin, trimmed_end - begin);
    if (value.size() <= kPlaceholderMaxBytes && is_placeholder_word(value)) return true;
    const auto [chain, names] = chain_length(value);
    if (chain == 0) return false;
    const std::string_view after_chain = value.substr(chain);
    // A call, or a chain indexed: `generate_csrf()`, `password.encode(`, `os.environ[`.
    if (after_chain.starts_with("(") || after_chain.starts_with("[")) return true;
    // A keyword argument the call closes or goes on after (`filter_by(access_token=token).first()`):
    // the name is the value.
    const bool argument = after_chain.starts_with(")") || after_chain.starts_with(",");
    if (!after_chain.empty() && !argument) return false;
    const std::string_view name = value.substr(0, chain);
    // A call passes its caller's variable by name (`f(password=pw)`, `f(key=SECRET_KEY)`); a
    // generated run in its place (`f(password=Hq4vZ8mK…)`) scatters its digits as no name a program
    // writes does, and a capitalised word (`f(password=Summer2024)`) names no variable.
    if (is_keyword_argument(text, begin, begin + chain) && holds_written_names(name) && is_variable_style(name)) {
        return true;
    }
    if (argument) return names > 1 ? holds_written_names(name) : names_credential_variable(name);
    const char after = next_after(text, trimmed_end < end ? trimmed_end : end);
    if (after == '(' || after == '[') return true;
    // `self.auth`, `settings.SECRET_KEY`: a chain opens with an object's lower-case name.
    // A dotted run of generated parts (`t7wc07earx11.c6chc85vm3le`, `dp.st.prd.cd6X4Ik…`) is a token.
    if (names > 1) return ((name.front() >= 'a' && name.front() <= 'z') || name.front() == '_') && holds_written_names(name);
    if (names_credential_variable(name) || is_placeholder_name(name)) return true;
    // A type annotation: a type after ":", or a name a signature goes on after.
    if (sign_before(text, begin) == ':') {
        if (is_type_name(name)) return true;
        return after == '|' || after == '=' || after == ',' || after == ')' || (trimmed_end < end);
    }
    return false;
}

}  // namespace

bool is_placeholder_name(std::string_view value) {
    if (value.empty() || value.size() > kLongestPlaceholderName) return false;
    if (value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string_view::npos) return false;
    const std::vector<std::string> words = name_words(value);
    if (words.empty()) return false;
    if (words.front() == "your" || words.front() == "my") return true;
    for (const std::string& word : words) {
        if (!is_credential_word(word) && std::find(std::begin(kPlaceholderNameWords), std::end(kPlaceholderNameWords), word) ==
                                             std::end(kPlaceholderNameWords)) {
            return false;
        }
    }
    return true;
}

bool is_placeholder_word(std::string_view value) {
    if (value.size() > kPlaceholderMaxBytes) return false;
    for (std::string_view word : kPlaceholderWords) {
        if (equals_ignoring_case(value, word)) return true;
    }
    return false;
}

bool is_variable_value(std::string_view value) {
    if (value.empty() || is_placeholder_word(value) || is_bracketed_placeholder(value) || is_placeholder_name(value)) {
        return true;
    }
    return value.size() <= kLongestCodeValue && is_whole_reference(value);
}

bool is_code_value(std::string_view text, std::size_t begin, std::size_t end) {
    if (begin >= end || end > text.size() || end - begin > kLongestCodeValue) return false;
    if (describes_a_field(text, begin)) return true;
    if (in_parameter_expansion(text, begin)) return true;
    const bool quoted = begin > 0 && is_quote(text[begin - 1]) && end < text.size() && text[end] == text[begin - 1];
    if (!quoted) return is_bare_code(text, begin, end);
    const std::string_view value = text.substr(begin, end - begin);
    return is_whole_reference(value) || is_bracketed_placeholder(value) || is_plain_address(value);
}

bool userinfo_holds_secret(std::string_view userinfo) {
    const std::size_t colon = userinfo.find(':');
    return !is_variable_value(colon == std::string_view::npos ? userinfo : userinfo.substr(colon + 1));
}

bool header_value_holds_secret(std::string_view value) {
    const auto trimmed = [](std::string_view text) {
        while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
        while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
        return text;
    };
    value = trimmed(value);
    if (value.size() >= 2 && is_quote(value.front()) && value.back() == value.front()) {
        value = trimmed(value.substr(1, value.size() - 2));
    }
    if (is_variable_value(value)) return false;
    // A scheme word alone is the start a program adds the credential to (`'Basic ' + b64encode(…)`).
    for (std::string_view word : kSchemeWords) {
        if (equals_ignoring_case(value, word)) return false;
    }
    // After a scheme word ("Bearer", "Basic", "token", "Digest") the credential runs to a blank.
    const std::size_t scheme = name_length(value);
    if (scheme == 0 || scheme == value.size() || !is_blank(value[scheme])) return true;
    std::string_view credential = trimmed(value.substr(scheme));
    // A substitution may hold blanks of its own: "$(gh auth token)", "${{ secrets.TOKEN }}".
    if (is_whole_reference(credential)) return false;
    credential = credential.substr(0, credential.find_first_of(" \t"));
    return !is_variable_value(credential);
}

}  // namespace kestrune::services::redaction
