/*
 * Turns gathered input into one judgement packet. The builder walks the files, counts those that
 * may not be uploaded, lists the others and, when a repository could be opened, looks up a patch
 * for the leading entries. It then scrubs the ticket texts and commit messages, cuts each field to
 * its cap, and last measures the whole JSON form and sheds diffs, then entries. That order
 * matters: scrubbing sees uncut text, and the size is taken from fields already cut. The steps
 * share no state but the packet handed from one to the next.
 */
#include "services/judgement/packet.hpp"

#include <fmt/format.h>

#include "services/judgement/packet_text.hpp"
#include "services/receipt/criteria_lines.hpp"
#include "services/redaction/diff_scrub.hpp"
#include "services/redaction/upload_hygiene.hpp"
#include "services/redaction/upload_paths.hpp"
#include "services/vcs/file_patch.hpp"
#include "services/vcs/git_support.hpp"
#include "util/json/writer.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::judgement {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026, one UTF-16 unit
constexpr std::string_view kTouched = "touched";
constexpr std::size_t kNullLength = 4;  // what an emptied diff is written as: null

std::size_t utf16_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// The cleaned path of a file upload hygiene lets leave the machine, or none.
std::optional<std::string> uploadable_path(std::string_view path) {
    // Sensitivity is judged on the cleaned spelling, the same one the packet entry is made from.
    auto cleaned = redaction::clean_rel_path(path);
    if (!cleaned || redaction::is_sensitive_upload_path(*cleaned)) return std::nullopt;
    return cleaned;
}

// The first commit of the file's list that yields a patch upload hygiene lets through; the change
// shows that commit's message and patch. None when no commit of the list does.
std::optional<CommitChange> first_commit_change(git_repository* repo, const std::string& path,
                                                const std::vector<FileCommit>& commits) {
    for (const auto& [hash, message] : commits) {
        auto patch = vcs::file_diff_at_commit(repo, hash, path);
        // Only a missing patch moves on to the next commit; whether the text is empty is not
        // tested here.
        if (!patch) continue;
        if (!uploadable_path(path)) continue;
        // Scrubbed as a diff: each line keeps its sign, and the hunk its header's line count.
        return CommitChange{packet_text(message),
                            cap_diff_lines(redaction::scrub_diff_for_upload(without_unseen_diff(*patch)))};
    }
    return std::nullopt;
}

// An empty handle stands for diffs switched off, no known folder and a folder that did not open
// alike; the builder then lists the files without changes.
vcs::git::Repository open_for_diffs(const ZerkPacketInput& input) {
    if (!input.send_diffs || !input.repo_root) return {};
    auto repo = vcs::git::open_exact(*input.repo_root);
    if (!repo) return {};
    return std::move(*repo);
}

// Length of the text as a JSON string, with its quotes and escapes: a"b is 3 bytes raw and 6
// quoted.
std::size_t quoted_length(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    util::json::append_quoted(quoted, text);
    return quoted.size();
}

std::size_t change_length(const PacketChange& change) {
    util::json::Writer writer;
    receipt::serialize_packet_change(writer, change);
    return writer.str().size();
}

}  // namespace

void truncate_with_ellipsis(std::string& text, std::size_t limit) {
    // A UTF-8 text never has more UTF-16 units than bytes.
    if (text.size() <= limit) return;
    // The ellipsis takes one unit of the limit; the zero case keeps the unsigned subtraction from
    // wrapping.
    const std::size_t keep_units = limit == 0 ? 0 : limit - 1;
    std::size_t units = 0;
    std::size_t cut = std::string::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = util::text::char_at(text, pos);
        units += utf16_units(c.value);
        // The cut is noted at the first character that leaves no room for an ellipsis, but the
        // scan goes on, since the text may still end within the limit. With limit 3, ééé (6 bytes,
        // 3 units) notes a cut before its third é and is then left whole, while éééé becomes éé….
        if (cut == std::string::npos && units > keep_units) cut = pos;
        if (units > limit) break;
        pos += c.length;
    }
    if (units <= limit) return;
    text.resize(cut);
    text += kEllipsis;
}

std::map<std::string, std::string> numbered_criteria(std::string_view acceptance_criteria) {
    std::map<std::string, std::string> criteria;
    auto lines = receipt::parse_acceptance_criteria(acceptance_criteria);
    if (lines.size() > kMaxCriteria) lines.resize(kMaxCriteria);
    std::size_t number = 0;
    for (auto& line : lines) {
        truncate_with_ellipsis(line, kMessageCap);
        criteria.emplace(fmt::format("AC{}", ++number), std::move(line));
    }
    return criteria;
}

std::string cap_diff_lines(std::string_view diff) {
    std::string out;
    std::size_t lines = 0;
    std::size_t pos = 0;
    while (pos < diff.size()) {
        std::size_t end = diff.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? diff.size() : end + 1;
        // A CR is dropped only right before an LF that was found, so a last line without LF keeps
        // its own. The test end > pos keeps an empty first line from reading before the start of
        // the diff.
        if (end == std::string_view::npos) end = diff.size();
        else if (end > pos && diff[end - 1] == '\r') --end;
        if (lines < kMaxDiffLines) {
            if (lines > 0) out += '\n';
            std::string_view line = diff.substr(pos, end - pos);
            std::size_t chars = 0, at = 0;
            while (at < line.size() && chars < kMaxDiffLineChars) {
                at += util::text::char_at(line, at).length;
                ++chars;
            }
            out.append(line.substr(0, at));
        }
        // Lines past the cap are still counted, so a diff of 63 lines yields 60 and the note
        // [truncated 3 lines]. A closing LF opens no further line, because the loop ends once pos
        // reaches the size.
        ++lines;
        pos = next;
    }
    if (lines > kMaxDiffLines) out += fmt::format("\n[truncated {} lines]", lines - kMaxDiffLines);
    return out;
}

std::uint64_t count_withheld_paths(const std::vector<std::string>& paths) {
    std::uint64_t withheld = 0;
    for (const auto& path : paths) {
        if (!uploadable_path(path)) ++withheld;
    }
    return withheld;
}

void cap_packet_fields(ZerkPacket& packet) {
    truncate_with_ellipsis(packet.ticket.name, kNameCap);
    truncate_with_ellipsis(packet.ticket.spec, kTicketTextCap);
    truncate_with_ellipsis(packet.ticket.acceptance_criteria, kTicketTextCap);
    truncate_with_ellipsis(packet.ticket.constraints, kTicketTextCap);
    if (packet.commits.size() > kMaxCommits) packet.commits.resize(kMaxCommits);
    for (auto& message : packet.commits) truncate_with_ellipsis(message, kMessageCap);
    for (auto& entry : packet.unexplained) {
        if (entry.change) truncate_with_ellipsis(entry.change->commit_message, kMessageCap);
    }
}

// One real measurement, then exact savings: emptying a diff saves its string length less the
// four bytes of `null`; dropping an entry saves its object and its comma.
void fit_zerk_packet(ZerkPacket& packet) {
    std::size_t size = receipt::serialize_zerk_packet(packet).size();
    auto& entries = packet.unexplained;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (size <= kPacketByteLimit) return;
        if (!it->change || it->change->diff.empty()) continue;
        const std::size_t length = quoted_length(it->change->diff);
        it->change->diff.clear();
        // A diff of 5,004 quoted bytes saves 5,000. A one-letter diff quotes to 3 bytes, shorter
        // than null, and counts as no saving instead of wrapping the unsigned difference.
        const std::size_t saved = length < kNullLength ? 0 : length - kNullLength;
        size = saved > size ? 0 : size - saved;
    }
    // Reached with every diff already emptied if the size is still too large. At least
    // kMaxDiffedEntries entries stay, so the dropped one always has another before it and thus a
    // comma to save.
    while (size > kPacketByteLimit && entries.size() > kMaxDiffedEntries) {
        const std::size_t saved = change_length(entries.back()) + 1;
        entries.pop_back();
        size = saved > size ? 0 : size - saved;
    }
}

ZerkPacket build_zerk_packet(const ZerkPacketInput& input, std::string turn_id) {
    const vcs::git::Repository repo = open_for_diffs(input);

    ZerkPacket packet;
    packet.turn_id = std::move(turn_id);
    packet.receipt_id = input.receipt_id;

    std::uint64_t withheld = 0;
    for (const auto& path : input.files) {
        auto cleaned = uploadable_path(path);
        if (!cleaned) {
            ++withheld;
            continue;
        }
        // Skips rather than breaks, so withheld paths further down the list are still counted.
        // Files left out by this cap do not count as withheld.
        if (packet.unexplained.size() >= kMaxPacketEntries) continue;
        PacketChange entry{packet_path(*cleaned), std::string(kTouched), std::nullopt};
        // The position is that among listed entries, not input files: with 5 withheld paths ahead
        // of it, the 45th input file is entry 40 and can still get a diff.
        if (repo && packet.unexplained.size() < kMaxDiffedEntries) {
            // The lookup and the patch both use the path as the input spells it; the cleaned form
            // serves only the entry's own path.
            if (auto commits = input.file_commits.find(path); commits != input.file_commits.end()) {
                entry.change = first_commit_change(repo.get(), path, commits->second);
            }
        }
        packet.unexplained.push_back(std::move(entry));
    }
    packet.files_withheld = withheld;

    // Numbering reads the scrubbed text before the ticket's copy is cut, so a criterion beyond
    // kTicketTextCap can still get a number. It must also run before the string is moved into the
    // ticket below.
    std::string criteria_text = packet_text(input.acceptance_criteria);
    packet.criteria = numbered_criteria(criteria_text);
    packet.ticket.name = packet_text(input.name);
    packet.ticket.spec = packet_text(input.spec);
    packet.ticket.acceptance_criteria = std::move(criteria_text);
    packet.ticket.constraints = packet_text(input.constraints);
    packet.commits.reserve(std::min(input.commit_messages.size(), kMaxCommits));
    for (const auto& message : input.commit_messages) {
        if (packet.commits.size() >= kMaxCommits) break;  // the cap would drop the rest
        packet.commits.push_back(packet_text(message));
    }

    // Caps come first because fitting sheds diffs by measured size; uncut texts could cost diffs
    // that need not go.
    cap_packet_fields(packet);
    fit_zerk_packet(packet);
    return packet;
}

}  // namespace kestrune::services::judgement
