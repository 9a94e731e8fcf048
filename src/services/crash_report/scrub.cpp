// Crash-report scrubbing: stage 1 replaces the known roots in all their spellings, stage 2 every
// other absolute path of a recognised form. See scrub.hpp for the contract.
#include "services/crash_report/scrub.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "util/text.hpp"

namespace kestrune::services::crash_report {
namespace {

using nlohmann::json;
namespace text = util::text;

// "\\?\" and its escaped form (every backslash doubled, as paths appear inside JSON texts).
constexpr std::string_view kExtendedPrefix = "\\\\?\\";
// Escaping doubles the backslashes but not the question mark, so the 4 characters of the plain
// prefix become 7 here.
constexpr std::string_view kEscapedExtendedPrefix = "\\\\\\\\?\\\\";
constexpr std::string_view kUncExtendedPrefix = "\\\\?\\UNC\\";
constexpr std::string_view kEscapedUncExtendedPrefix = "\\\\\\\\?\\\\UNC\\\\";
constexpr std::string_view kDoubleBackslash = "\\\\";
constexpr std::string_view kEscapedDoubleBackslash = "\\\\\\\\";

// Tried in this order: the longer, more specific prefixes first.
constexpr std::array<std::string_view, 4> kUncPrefixes = {
    kUncExtendedPrefix, kEscapedUncExtendedPrefix, kEscapedDoubleBackslash, kDoubleBackslash};

// Home-folder layouts of Unix-like systems and of Windows seen through WSL or MSYS.
constexpr std::string_view kUsersDir = "/Users/";
constexpr std::string_view kHomeDir = "/home/";
constexpr std::string_view kWslMount = "/mnt/";

// Context kinds with a fixed schema written by the client library; they hold no free text.
constexpr std::array<std::string_view, 8> kTypedContexts = {
    "device", "os", "runtime", "app", "browser", "gpu", "otel", "response"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Bytes of the form 10xxxxxx continue a UTF-8 character: in "é" (C3 A9) the second byte is one,
// the first is not.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool is_char_boundary(std::string_view t, std::size_t pos) {
    return pos >= t.size() || !is_continuation(t[pos]);
}
// Changes only A to Z and ignores the locale, so bytes of multi-byte characters pass unchanged.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Beyond ASCII, letters and numbers of every script count, so a folder name that goes on with "é"
// is still seen as one longer name.
bool is_word_char(char32_t c) {
    if (c < 0x80) {
        const char a = static_cast<char>(c);
        return is_ascii_letter(a) || is_ascii_digit(a) || a == '-' || a == '_';
    }
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_quote(char32_t c) { return c == '"' || c == '\'' || c == '`'; }

// Invalid bytes count as a one-byte character that is neither a word character nor space.
bool word_char_at(std::string_view t, std::size_t pos) {
    const auto d = text::decode_at(t, pos);
    return d.valid && is_word_char(d.value);
}
bool space_at(std::string_view t, std::size_t pos) {
    const auto d = text::decode_at(t, pos);
    return d.valid && text::is_unicode_space(d.value);
}
std::size_t next_char(std::string_view t, std::size_t pos) {
    // Moves on by at least one byte, so a scan cannot stall on bytes that do not decode.
    return pos + std::max<std::size_t>(1, text::decode_at(t, pos).length);
}

bool starts_with_at(std::string_view t, std::size_t pos, std::string_view prefix) {
    // The range test comes first because `substr` throws when the position lies past the end.
    return pos <= t.size() && t.substr(pos).starts_with(prefix);
}

// One spelling of a root and the placeholder that takes its place. The replacement is a view, so
// it has to refer to text that outlives the rule, as the placeholder constants do.
struct ScrubRule {
    std::string needle;
    std::string_view replacement;
    bool ignore_ascii_case = false;
};

bool needle_at(std::string_view t, std::size_t pos, const ScrubRule& rule) {
    // Callers keep `pos` within the text; the subtraction is unsigned and would wrap otherwise.
    if (t.size() - pos < rule.needle.size()) return false;
    if (!rule.ignore_ascii_case) return t.compare(pos, rule.needle.size(), rule.needle) == 0;
    for (std::size_t k = 0; k < rule.needle.size(); ++k) {
        if (lower_ascii(t[pos + k]) != lower_ascii(rule.needle[k])) return false;
    }
    return true;
}

// A root match must not run on into a longer name: "proj2" and "proj.old" are other folders,
// while a full stop that ends a sentence still closes the root.
bool right_side_is_boundary(std::string_view t, std::size_t end) {
    // For the root "/work/proj", the text "/work/proj/a" matches and so does "/work/proj." at the
    // end of a sentence, while "/work/proj2" and "/work/proj.old" do not.
    if (end >= t.size()) return true;
    if (word_char_at(t, end)) return false;
    if (t[end] != '.') return true;
    return end + 1 >= t.size() || space_at(t, end + 1);
}

// Replaces each match of one rule from left to right. `copied` marks how far the input has reached
// the output, so unmatched text is appended in whole pieces. Without a match the result is empty
// and the caller keeps its own text.
std::optional<std::string> apply_rule(std::string_view t, const ScrubRule& rule) {
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    std::size_t pos = 0;
    while (pos < t.size()) {
        const std::size_t end = pos + rule.needle.size();
        if (needle_at(t, pos, rule) && is_char_boundary(t, pos) && is_char_boundary(t, end) &&
            right_side_is_boundary(t, end)) {
            out.append(t.substr(copied, pos - copied));
            out.append(rule.replacement);
            // The scan goes on behind the match in the input, so the inserted placeholder is not
            // searched again by this rule.
            copied = pos = end;
            changed = true;
        } else {
            ++pos;
        }
    }
    if (!changed) return std::nullopt;
    out.append(t.substr(copied));
    return out;
}

void add_rules(std::vector<ScrubRule>& rules, std::string_view root, std::string_view replacement) {
    for (auto& variant : root_path_variants(root)) {
        rules.push_back({std::move(variant.form), replacement, variant.ignore_ascii_case});
    }
}

// Longest needle first so a project inside the home folder wins over the home folder; equal
// needles keep only the first, which is the project's since project rules are added first.
std::vector<ScrubRule> build_rules(std::string_view home, const std::vector<std::string>& project_roots) {
    // Project rules have to be added before the home rules: the stable sort keeps that order for
    // equal needles, and the first one survives.
    std::vector<ScrubRule> rules;
    for (const auto& root : project_roots) add_rules(rules, root, kProjectPlaceholder);
    if (!home.empty()) add_rules(rules, home, kHomePlaceholder);
    std::stable_sort(rules.begin(), rules.end(), [](const ScrubRule& a, const ScrubRule& b) {
        // Equal lengths are ordered by their text, which puts identical needles side by side;
        // `std::unique` removes only neighbours.
        if (a.needle.size() != b.needle.size()) return a.needle.size() > b.needle.size();
        return a.needle < b.needle;
    });
    rules.erase(std::unique(rules.begin(), rules.end(),
                            [](const ScrubRule& a, const ScrubRule& b) { return a.needle == b.needle; }),
                rules.end());
    return rules;
}

bool is_drive_component(std::string_view c) { return c.size() == 2 && is_ascii_letter(c[0]) && c[1] == ':'; }

// Tells whether anything besides separators and a drive letter is left. "C:\" has only "C:" and an
// empty part, so it is refused; "C:\work" passes. A bare drive or "/" as a root would match far
// too much text.
bool has_folder_component(std::string_view root) {
    std::size_t start = 0;
    while (start <= root.size()) {
        std::size_t sep = root.find_first_of("\\/", start);
        if (sep == std::string_view::npos) sep = root.size();
        const auto component = root.substr(start, sep - start);
        if (!component.empty() && !is_drive_component(component)) return true;
        start = sep + 1;
    }
    return false;
}

std::string replace_char(std::string_view s, char from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == from) out.append(to);
        else out.push_back(c);
    }
    return out;
}

// The word after a run of spaces may extend a path with a blank in it ("D:\My Files\log.txt")
// unless it is plainly something else: another path, an address or a placeholder.
bool may_continue_into(std::string_view t, std::size_t word_start, std::string_view word) {
    if (path_start_at(t, word_start)) return false;
    if (word.find("://") != std::string_view::npos) return false;
    for (auto prefix : {kEscapedExtendedPrefix, kExtendedPrefix, kHomePlaceholder, kProjectPlaceholder,
                        kPathPlaceholder}) {
        if (word.starts_with(prefix)) return false;
    }
    return word.find_first_of("\\/") != std::string_view::npos;
}

bool is_trailing_punctuation(char c) { return c == ')' || c == ',' || c == '.' || c == ';'; }

// End of the path that starts at `start`, with `end` the end of its first token.
std::size_t path_end(std::string_view t, std::size_t start, std::size_t end) {
    // Each round either stops or takes in one more word. "D:\My Files\log.txt" first ends after
    // "D:\My"; the next word, "Files\log.txt", contains a backslash, so the path grows to the end
    // of the name.
    for (;;) {
        bool trimmed = false;
        while (end > start && is_trailing_punctuation(t[end - 1])) {
            --end;
            trimmed = true;
        }
        // Punctuation at the end closes the path for good: in "C:\a\b.txt, see x/y" the comma is
        // cut off and the words after it are not looked at.
        if (trimmed) return end;
        std::size_t word_start = end;
        while (word_start < t.size() && t[word_start] == ' ') ++word_start;
        if (word_start == end) return end;
        const std::size_t word_end = path_token_end(t, word_start);
        // Returns the end before the spaces, so they stay in the text when the next word is not
        // part of the path.
        if (!may_continue_into(t, word_start, t.substr(word_start, word_end - word_start))) return end;
        end = word_end;
    }
}

// Second stage: walks the text one character at a time and replaces each recognised path by a
// single placeholder, file name included. An empty result means nothing was found.
std::optional<std::string> replace_other_paths(std::string_view t) {
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    std::size_t pos = 0;
    while (pos < t.size()) {
        const auto span_start = path_start_at(t, pos);
        if (!span_start) {
            pos = next_char(t, pos);
            continue;
        }
        // A path starts with a letter, slash or backslash, none of which is trimmed as
        // punctuation, so `end` lies beyond `pos` and the loop moves on.
        const std::size_t end = path_end(t, pos, path_token_end(t, pos));
        // The path may begin before `pos`, at an extended prefix the scan has already passed. The
        // maximum keeps the unsigned length below from wrapping should that prefix reach into text
        // already copied.
        const std::size_t keep_until = std::max(*span_start, copied);
        out.append(t.substr(copied, keep_until - copied));
        out.append(kPathPlaceholder);
        copied = pos = end;
        changed = true;
    }
    if (!changed) return std::nullopt;
    out.append(t.substr(copied));
    return out;
}

void scrub_string(json& value, std::string_view home, const std::vector<std::string>& roots) {
    if (!value.is_string()) return;
    // The string is replaced only when something changed. The new text is finished before the
    // assignment, so the reference into the old value is no longer in use.
    if (auto scrubbed = scrub_text(value.get_ref<const std::string&>(), home, roots)) value = std::move(*scrubbed);
}

void scrub_member_text(json& object, const char* key, std::string_view home, const std::vector<std::string>& roots) {
    if (!object.is_object()) return;
    if (auto it = object.find(key); it != object.end()) scrub_string(*it, home, roots);
}

// Runs only the first stage, so a path outside the home and project folders keeps its full text.
void scrub_member_roots(json& object, const char* key, std::string_view home, const std::vector<std::string>& roots) {
    if (!object.is_object()) return;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return;
    if (auto scrubbed = replace_known_roots(it->get_ref<const std::string&>(), home, roots)) *it = std::move(*scrubbed);
}

void scrub_member_values(json& object, const char* key, std::string_view home, const std::vector<std::string>& roots) {
    if (!object.is_object()) return;
    auto it = object.find(key);
    if (it == object.end() || !it->is_object()) return;
    for (auto& value : *it) scrub_json_value(value, home, roots);
}

// Lists in the event format come either bare or wrapped as {"values": [...]}.
json* value_list(json& event, const char* key) {
    // The result points into the event and is null when the key is missing or has another shape;
    // it stays valid only while that part of the event is not replaced.
    auto it = event.find(key);
    if (it == event.end()) return nullptr;
    if (it->is_array()) return &*it;
    if (it->is_object()) {
        auto values = it->find("values");
        if (values != it->end() && values->is_array()) return &*values;
    }
    return nullptr;
}

// A log entry's message and its formatted text are free text; its parameters any JSON.
void scrub_log_entry(json& entry, std::string_view home, const std::vector<std::string>& roots) {
    scrub_member_text(entry, "message", home, roots);
    scrub_member_text(entry, "formatted", home, roots);
    if (auto params = entry.find("params"); params != entry.end()) scrub_json_value(*params, home, roots);
}

void scrub_contexts(json& event, std::string_view home, const std::vector<std::string>& roots) {
    auto contexts = event.find("contexts");
    if (contexts == event.end() || !contexts->is_object()) return;
    for (auto& [key, context] : contexts->items()) {
        if (!context.is_object()) continue;
        const auto type = context.find("type");
        // The declared type decides how a context is treated; its key counts only when no type is
        // given. A context stored as "build" with the type "os" is handled as "os".
        const std::string kind = (type != context.end() && type->is_string()) ? type->get<std::string>() : key;
        // In a trace only the data and the description are scrubbed; its remaining members are
        // left as they are.
        if (kind == "trace") {
            scrub_member_values(context, "data", home, roots);
            scrub_member_text(context, "description", home, roots);
        } else if (std::find(kTypedContexts.begin(), kTypedContexts.end(), kind) == kTypedContexts.end()) {
            for (auto& value : context) scrub_json_value(value, home, roots);
        }
    }
}

void scrub_event(json& event, std::string_view home, const std::vector<std::string>& roots) {
    // Expects an object, which `before_send` checks before the call. The host's name is dropped
    // altogether rather than scrubbed.
    event.erase("server_name");
    if (auto message = event.find("message"); message != event.end()) {
        // A message comes either as plain text or as a log entry with its own text and parameters.
        if (message->is_object()) scrub_log_entry(*message, home, roots);
        else scrub_string(*message, home, roots);
    }
    scrub_member_text(event, "culprit", home, roots);
    // The grouping fingerprint is made of texts too (a page's target, a route); it travels with
    // the report like any other of them.
    if (auto fingerprint = event.find("fingerprint"); fingerprint != event.end() && fingerprint->is_array()) {
        for (auto& part : *fingerprint) scrub_string(part, home, roots);
    }
    scrub_member_text(event, "transaction", home, roots);
    if (auto entry = event.find("logentry"); entry != event.end() && entry->is_object()) {
        scrub_log_entry(*entry, home, roots);
    }
    if (auto* exceptions = value_list(event, "exception")) {
        for (auto& exception : *exceptions) scrub_member_text(exception, "value", home, roots);
    }
    scrub_member_values(event, "extra", home, roots);
    if (auto tags = event.find("tags"); tags != event.end() && tags->is_object()) {
        for (auto& value : *tags) scrub_string(value, home, roots);
    }
    scrub_contexts(event, home, roots);
    if (auto* breadcrumbs = value_list(event, "breadcrumbs")) {
        for (auto& breadcrumb : *breadcrumbs) scrub_breadcrumb(breadcrumb, home, roots);
    }
    // Image paths are matched against the roots only: a library outside them stays readable,
    // since its location is what symbolication needs.
    if (auto meta = event.find("debug_meta"); meta != event.end() && meta->is_object()) {
        if (auto images = meta->find("images"); images != meta->end() && images->is_array()) {
            for (auto& image : *images) {
                scrub_member_roots(image, "code_file", home, roots);
                scrub_member_roots(image, "name", home, roots);
                scrub_member_roots(image, "debug_file", home, roots);
            }
        }
    }
}

}  // namespace

std::optional<json> before_send(json event, const ScrubInputs& inputs) {
    if (!inputs.reporting_active) return std::nullopt;
    // Anything but an object goes back as it is, because erasing by key throws on other types.
    if (!event.is_object()) return event;
    scrub_event(event, inputs.home, inputs.project_roots);
    // Whatever user other code set on the scope, only the anonymous install id leaves.
    if (inputs.install_id) event["user"] = json{{"id", *inputs.install_id}};
    else event.erase("user");
    return event;
}

std::optional<json> before_breadcrumb(json breadcrumb, const ScrubInputs& inputs) {
    if (!inputs.reporting_active) return std::nullopt;
    scrub_breadcrumb(breadcrumb, inputs.home, inputs.project_roots);
    return breadcrumb;
}

void scrub_breadcrumb(json& breadcrumb, std::string_view home, const std::vector<std::string>& project_roots) {
    scrub_member_text(breadcrumb, "message", home, project_roots);
    scrub_member_values(breadcrumb, "data", home, project_roots);
}

// Goes down through arrays and objects to any depth and scrubs the strings it finds; numbers,
// booleans and null stay as they are.
void scrub_json_value(json& value, std::string_view home, const std::vector<std::string>& project_roots) {
    if (value.is_string()) {
        scrub_string(value, home, project_roots);
    } else if (value.is_array() || value.is_object()) {
        for (auto& element : value) scrub_json_value(element, home, project_roots);
    }
}

std::optional<std::string> scrub_text(std::string_view t, std::string_view home,
                                      const std::vector<std::string>& project_roots) {
    // The order matters: known roots are replaced first, so a file in a project keeps its readable
    // part behind the placeholder. Run the other way round, the second stage could replace the
    // whole path.
    auto stage1 = replace_known_roots(t, home, project_roots);
    auto stage2 = replace_other_paths(stage1 ? std::string_view(*stage1) : t);
    // The second stage read the first one's output, so its result holds both changes. If it found
    // nothing, the first result stands, and that is empty when the text needed no change.
    if (stage2) return stage2;
    return stage1;
}

std::optional<std::string> replace_known_roots(std::string_view t, std::string_view home,
                                               const std::vector<std::string>& project_roots) {
    std::optional<std::string> current;
    // Each rule works on the text left by the rules before it, which is why longer needles have to
    // come first: a project inside the home folder is replaced before the home rule could take its
    // front part.
    for (const auto& rule : build_rules(home, project_roots)) {
        if (auto next = apply_rule(current ? std::string_view(*current) : t, rule)) current = std::move(next);
    }
    return current;
}

// Lists the spellings in which a root may turn up in a text. For "C:\Users\ann" these include
// "C:\\Users\\ann", "C:/Users/ann", "/mnt/c/Users/ann" and "/c/Users/ann", as well as the extended
// forms.
std::vector<RootVariant> root_path_variants(std::string_view root_bytes) {
    const std::string owned = text::to_utf8_lossy(root_bytes);
    std::string_view root = owned;
    // The extended prefix and any closing separators are taken off first, so that each variant is
    // built from the same bare root.
    if (root.starts_with(kExtendedPrefix)) root.remove_prefix(kExtendedPrefix.size());
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.remove_suffix(1);
    // The first test also covers a root that is empty by now, so `front` is not reached for it.
    if (!has_folder_component(root) || static_cast<unsigned char>(root.front()) >= 0x80) return {};

    const std::string backslash = replace_char(root, '/', "\\");
    // Built from the backslash form, so a root given with forward slashes gets its escaped
    // spelling too.
    const std::string escaped = replace_char(backslash, '\\', "\\\\");
    const std::string forward = replace_char(root, '\\', "/");
    // Drive paths are matched without regard to ASCII case; other roots have to match exactly.
    const bool drive_root = root.size() >= 2 && is_ascii_letter(root[0]) && root[1] == ':';

    std::vector<RootVariant> variants;
    variants.push_back({std::string(kEscapedExtendedPrefix) + escaped, drive_root});
    variants.push_back({std::string(kExtendedPrefix) + backslash, drive_root});
    variants.push_back({escaped, drive_root});
    variants.push_back({backslash, drive_root});
    if (drive_root) {
        // The same drive as WSL (/mnt/c/...) and MSYS or Git Bash (/c/...) spell it.
        const std::string letter(1, lower_ascii(root[0]));
        // Skips the letter and the colon: "C:/Users/ann" leaves "/Users/ann", which follows
        // "/mnt/c" or "/c".
        const std::string_view rest = std::string_view(forward).substr(2);
        variants.push_back({std::string(kWslMount) + letter + std::string(rest), true});
        variants.push_back({"/" + letter + std::string(rest), true});
    }
    variants.push_back({forward, drive_root});
    return variants;
}

// Decides whether a path is recognised at `i` and returns where its text begins, which is earlier
// than `i` for a drive letter behind an extended prefix. Drive paths are tried first, then network
// paths, then the home-folder layouts.
std::optional<std::size_t> path_start_at(std::string_view t, std::size_t i) {
    if (i >= t.size()) return std::nullopt;

    if (i + 2 < t.size() && is_ascii_letter(t[i]) && t[i + 1] == ':' && (t[i + 2] == '\\' || t[i + 2] == '/') &&
        at_word_boundary(t, i)) {
        // For "\\?\C:\x" the letter is at 4 and the prefix has 4 characters, so the path begins at
        // 0. The escaped prefix is tested first and has 7.
        if (i >= kEscapedExtendedPrefix.size() && t.substr(0, i).ends_with(kEscapedExtendedPrefix)) {
            return i - kEscapedExtendedPrefix.size();
        }
        if (i >= kExtendedPrefix.size() && t.substr(0, i).ends_with(kExtendedPrefix)) {
            return i - kExtendedPrefix.size();
        }
        return i;
    }

    // The first prefix that fits settles the matter: either a path starts here or none does, and
    // shorter prefixes are not tried.
    for (auto prefix : kUncPrefixes) {
        if (!starts_with_at(t, i, prefix)) continue;
        const std::size_t after = i + prefix.size();
        // "\\?\C:\..." is a drive path; the drive form takes it at the letter.
        if (after + 1 < t.size() && is_ascii_letter(t[after]) && t[after + 1] == ':') return std::nullopt;
        // A server name has to follow at once: "\\server\share" is taken, while two backslashes
        // before a space or a question mark are not.
        if (after < t.size() && word_char_at(t, after) && at_word_boundary(t, i)) return i;
        return std::nullopt;
    }

    // From here on only paths with a leading slash are left. The boundary test refuses
    // "src/home/x", where the slash follows a letter.
    if (!at_word_boundary(t, i) || t[i] != '/') return std::nullopt;
    std::size_t after = 0;
    if (starts_with_at(t, i, kUsersDir)) {
        after = i + kUsersDir.size();
    } else if (starts_with_at(t, i, kHomeDir)) {
        after = i + kHomeDir.size();
    } else if (starts_with_at(t, i, kWslMount) && i + kWslMount.size() < t.size() &&
               is_ascii_letter(t[i + kWslMount.size()]) && starts_with_at(t, i + kWslMount.size() + 1, kUsersDir)) {
        // In "/mnt/c/Users/ann" that is 5 + 1 + 7 = 13, the position of "ann".
        after = i + kWslMount.size() + 1 + kUsersDir.size();
    } else if (i + 1 < t.size() && is_ascii_letter(t[i + 1]) && starts_with_at(t, i + 2, kUsersDir)) {
        after = i + 2 + kUsersDir.size();
    } else {
        return std::nullopt;
    }
    // Without a user's name behind it, "/home/" is not taken as a path; the end of the text,
    // another slash, a space or a quote all mean that the name is missing.
    if (after >= t.size()) return std::nullopt;
    const auto next = text::decode_at(t, after);
    if (t[after] == '/' || (next.valid && (text::is_unicode_space(next.value) || is_quote(next.value)))) {
        return std::nullopt;
    }
    return i;
}

// A token runs up to the next Unicode space or quote, so a path in quotes ends before the closing
// one. Bytes that do not decode belong to the token.
std::size_t path_token_end(std::string_view t, std::size_t pos) {
    while (pos < t.size()) {
        const auto d = text::decode_at(t, pos);
        if (d.valid && (text::is_unicode_space(d.value) || is_quote(d.value))) return pos;
        pos += std::max<std::size_t>(1, d.length);
    }
    return t.size();
}

bool at_word_boundary(std::string_view t, std::size_t pos) {
    if (pos == 0) return true;
    const char c = t[pos - 1];
    // The excluded characters are those that would make `pos` the middle of a name or a relative
    // path, as in "~/home/x" or "./home/x". Bytes above ASCII count as a boundary.
    return !is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '.' && c != '_' && c != '~';
}

}  // namespace kestrune::services::crash_report
