#include "services/redaction/diff_scrub.hpp"

#include <vector>

#include "services/redaction/upload_hygiene.hpp"

namespace kestrune::services::redaction {

namespace {

struct Line {
    std::string_view body;  // without its line ending
    std::string_view ending;
};

std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        if (end > pos && text[end - 1] == '\r') --end;
        lines.push_back({text.substr(pos, end - pos), text.substr(end, next - end)});
        pos = next;
    }
    return lines;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0;;) {
        const std::size_t end = text.find('\n', pos);
        out.emplace_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) return out;
        pos = end + 1;
    }
}

bool is_body_sign(char c) { return c == '+' || c == '-' || c == ' '; }

// The scrubbed bodies of `run`, one for each of its lines. Where markers took in line breaks, the
// lines before and after the change stay where they were and the changed stretch is made as long
// as it was, its extra lines holding its last marker.
std::vector<std::string> scrubbed_bodies(const std::vector<std::string_view>& run) {
    std::string joined;
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (i > 0) joined.push_back('\n');
        joined.append(run[i]);
    }
    const RedactionOutcome outcome = scrub_for_upload(joined);
    if (!outcome.changed()) return {run.begin(), run.end()};
    std::vector<std::string> out = split_lines(outcome.text());
    if (out.size() == run.size()) return out;
    if (out.size() > run.size()) {
        // Markers hold no line break, so this never happens; each line alone is the safe reading.
        out.clear();
        for (std::string_view body : run) out.push_back(scrub_for_upload(body).into_text());
        return out;
    }
    std::size_t head = 0;
    while (head < out.size() && out[head] == run[head]) ++head;
    std::size_t tail = 0;
    while (tail < out.size() - head && out[out.size() - 1 - tail] == run[run.size() - 1 - tail]) ++tail;
    const std::size_t changed_end = out.size() - tail;
    std::string marker = redaction_marker(kUnscanned);
    for (std::size_t i = changed_end; i-- > head;) {
        const std::size_t open = out[i].rfind(kMarkerOpen);
        if (open == std::string::npos) continue;
        const std::size_t close = out[i].find(']', open);
        marker = out[i].substr(open, close == std::string::npos ? std::string::npos : close + 1 - open);
        break;
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(changed_end), run.size() - out.size(), marker);
    return out;
}

}  // namespace

std::string scrub_diff_for_upload(std::string_view diff) {
    const std::vector<Line> lines = lines_of(diff);
    std::string out;
    out.reserve(diff.size());
    bool in_hunk = false;
    for (std::size_t i = 0; i < lines.size();) {
        const std::string_view body = lines[i].body;
        if (body.starts_with("@@")) in_hunk = true;
        else if (body.starts_with("diff ")) in_hunk = false;
        if (!in_hunk || body.empty() || !is_body_sign(body.front()) || body.starts_with("@@")) {
            out.append(scrub_for_upload(body).text()).append(lines[i].ending);
            ++i;
            continue;
        }
        // A run of lines of one side: read as the one text their bodies make.
        const char sign = body.front();
        std::size_t end = i;
        std::vector<std::string_view> run;
        while (end < lines.size() && !lines[end].body.empty() && lines[end].body.front() == sign) {
            run.push_back(lines[end].body.substr(1));
            ++end;
        }
        const std::vector<std::string> bodies = scrubbed_bodies(run);
        for (std::size_t k = 0; k < bodies.size(); ++k) {
            out.push_back(sign);
            out.append(bodies[k]).append(lines[i + k].ending);
        }
        i = end;
    }
    return out;
}

}  // namespace kestrune::services::redaction
