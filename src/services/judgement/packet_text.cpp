#include "services/judgement/packet_text.hpp"

#include <optional>

#include "services/redaction/upload_hygiene.hpp"
#include "util/unseen_chars.hpp"

namespace kestrune::services::judgement {

namespace {

// The escapes git writes in a quoted path, with the byte each stands for.
constexpr std::pair<char, char> kNamedEscapes[] = {{'a', '\a'}, {'b', '\b'}, {'t', '\t'}, {'n', '\n'}, {'v', '\v'},
                                                   {'f', '\f'}, {'r', '\r'}, {'"', '"'},  {'\\', '\\'}};

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The path a quoted form opening at `at` spells, and where the form ends (past its closing
// quote); none when no well-formed quoted path opens there.
struct Quoted {
    std::string path;
    std::size_t end = 0;
};

std::optional<Quoted> unquote_at(std::string_view line, std::size_t at) {
    Quoted quoted;
    for (std::size_t i = at + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted.end = i + 1;
            return quoted;
        }
        if (c != '\\') {
            quoted.path.push_back(c);
            continue;
        }
        if (i + 1 >= line.size()) return std::nullopt;
        const char next = line[i + 1];
        if (i + 3 < line.size() && is_octal(next) && is_octal(line[i + 2]) && is_octal(line[i + 3])) {
            quoted.path.push_back(static_cast<char>(((next - '0') << 6) | ((line[i + 2] - '0') << 3) | (line[i + 3] - '0')));
            i += 3;
            continue;
        }
        bool named = false;
        for (const auto& [letter, byte] : kNamedEscapes) {
            if (letter == next) {
                quoted.path.push_back(byte);
                named = true;
            }
        }
        if (!named) return std::nullopt;
        ++i;
    }
    return std::nullopt;
}

bool needs_quoting(std::string_view path) {
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || byte < 0x20 || byte > 0x7E) return true;
    }
    return false;
}

// The path as git writes it in a header: bare when it can be, else quoted with its escapes.
std::string git_quoted(std::string_view path) {
    if (!needs_quoting(path)) return std::string(path);
    std::string out = "\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        bool named = false;
        for (const auto& [letter, escaped] : kNamedEscapes) {
            if (escaped == c) {
                out += '\\';
                out += letter;
                named = true;
                break;
            }
        }
        if (named) continue;
        if (byte < 0x20 || byte > 0x7E) {
            out += '\\';
            out += static_cast<char>('0' + ((byte >> 6) & 7));
            out += static_cast<char>('0' + ((byte >> 3) & 7));
            out += static_cast<char>('0' + (byte & 7));
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// A header line with each quoted path it holds judged as the path it spells.
std::string header_line(std::string_view line) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = line.find('"'); at != std::string_view::npos; at = line.find('"', at)) {
        const std::optional<Quoted> quoted = unquote_at(line, at);
        if (!quoted) {
            ++at;
            continue;
        }
        out.append(line.substr(copied, at - copied));
        out += git_quoted(util::without_unseen_chars(quoted->path));
        copied = at = quoted->end;
    }
    out.append(line.substr(copied));
    return util::without_unseen_chars(out);
}

}  // namespace

std::string packet_text(std::string_view text) {
    return redaction::scrub_for_upload(util::without_unseen_chars(text)).into_text();
}

std::string packet_path(std::string_view path) { return util::without_unseen_chars(path); }

std::string without_unseen_diff(std::string_view diff) {
    std::string out;
    out.reserve(diff.size());
    // Before a file's first hunk its lines are its header ("diff --git", "---", "+++", renames).
    bool in_header = true;
    for (std::size_t pos = 0; pos <= diff.size();) {
        std::size_t end = diff.find('\n', pos);
        if (end == std::string_view::npos) end = diff.size();
        const std::string_view line = diff.substr(pos, end - pos);
        if (line.starts_with("diff --git ")) in_header = true;
        else if (line.starts_with("@@")) in_header = false;
        out += in_header ? header_line(line) : util::without_unseen_chars(line);
        if (end < diff.size()) out += '\n';
        pos = end + 1;
    }
    return out;
}

}  // namespace kestrune::services::judgement
