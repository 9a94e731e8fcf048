#include "services/redaction/code_values.hpp"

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

// A reference that a shell, a format string or a template fills in, at the start of `value`.
bool is_reference(std::string_view value) {
    if (value.starts_with("$(") || value.starts_with("`")) return true;
    if (value.starts_with("${") || (value.starts_with("$") && name_length(value.substr(1)) > 0)) return true;
    if (value.starts_with("%") && value.size() > 2 && name_length(value.substr(1)) == value.size() - 2 &&
        value.back() == '%') {
        return true;
    }
    if (value.starts_with("%(")) return true;
    if (value.starts_with("{{") || (value.starts_with("{") && name_length(value.substr(1)) > 0)) return true;
    return value.starts_with("<") && value.size() > 2 && value.find('>') != std::string_view::npos;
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

bool is_bare_code(std::string_view text, std::size_t begin, std::size_t end) {
    std::string_view value = text.substr(begin, end - begin);
    if (is_reference(value)) return true;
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
    if (!after_chain.empty()) return false;
    const std::string_view name = value.substr(0, chain);
    const char after = next_after(text, trimmed_end < end ? trimmed_end : end);
    if (after == '(' || after == '[') return true;
    // `self.auth`, `settings.SECRET_KEY`: a chain opens with an object's lower-case name.
    if (names > 1) return (name.front() >= 'a' && name.front() <= 'z') || name.front() == '_';
    if (names_credential_variable(name)) return true;
    // A type annotation: a type after ":", or a name a signature goes on after.
    if (sign_before(text, begin) == ':') {
        if (is_type_name(name)) return true;
        return after == '|' || after == '=' || after == ',' || after == ')' || (trimmed_end < end);
    }
    return false;
}

}  // namespace

bool is_placeholder_word(std::string_view value) {
    if (value.size() > kPlaceholderMaxBytes) return false;
    for (std::string_view word : kPlaceholderWords) {
        if (equals_ignoring_case(value, word)) return true;
    }
    return false;
}

bool is_code_value(std::string_view text, std::size_t begin, std::size_t end) {
    if (begin >= end || end > text.size() || end - begin > kLongestCodeValue) return false;
    const bool quoted = begin > 0 && is_quote(text[begin - 1]) && end < text.size() && text[end] == text[begin - 1];
    if (!quoted) return is_bare_code(text, begin, end);
    const std::string_view value = text.substr(begin, end - begin);
    // Only a reference that is the whole of the quoted text: "$DB_PASSWORD", "${TOKEN}", "{token}".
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

}  // namespace kestrune::services::redaction
