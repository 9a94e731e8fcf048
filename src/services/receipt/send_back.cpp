/*
 * Writes the comment that hands a ticket back and recognises it again later. Both sides rely on
 * kSendBackLine standing alone on the first line: each section heading begins with a line feed,
 * which ends that line before any file or command follows.
 */
#include "services/receipt/send_back.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::string_view kFilesHeading = "\nUndo the changes to these files; they are outside this ticket:";
constexpr std::string_view kCommandsHeading = "\nUndo the effects of these commands; they are outside this ticket:";

}  // namespace

std::string capped_bullet_list(const std::vector<std::string>& entries) {
    std::string text;
    const std::size_t shown = std::min(entries.size(), kBulletListCap);
    for (std::size_t i = 0; i < shown; ++i) {
        text += "\n- ";
        text += entries[i];
    }
    // 53 entries give 50 bullets and "- and 3 more"; exactly 50 give no such line.
    if (entries.size() > kBulletListCap) text += fmt::format("\n- and {} more", entries.size() - kBulletListCap);
    return text;
}

std::string send_back_text(const std::vector<std::string>& files, const std::vector<std::string>& commands) {
    std::string text(kSendBackLine);
    if (!files.empty()) {
        text += kFilesHeading;
        text += capped_bullet_list(files);
    }
    if (!commands.empty()) {
        std::vector<std::string> shown;
        shown.reserve(commands.size());
        for (const std::string& command : commands) shown.push_back(util::text::truncate_chars(command, kSendBackCommandChars));
        text += kCommandsHeading;
        text += capped_bullet_list(shown);
    }
    return text;
}

bool is_send_back_comment(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    // The line is shorter than the text only when a line feed was found, so a CR is dropped only
    // as part of a line ending. A CR that ends a one-line text stays, and the comparison fails.
    if (line.size() < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line == kSendBackLine;
}

}  // namespace kestrune::services::receipt
