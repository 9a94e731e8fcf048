/*
 * Turns raw network reads of an event stream into owned name and data pairs for the relay. Each
 * read passes through the UTF-8 decoder, which holds back a character cut at the end, and the
 * decoded text joins the reader's pending buffer. Blocks closed by a boundary are parsed and
 * removed, while the unclosed rest waits for the next read. Reads must therefore be fed in arrival
 * order to the same reader.
 */
#include "services/assistant/event_relay.hpp"

#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::services::assistant {

namespace {

constexpr std::string_view kBoundary = "\n\n";
constexpr std::string_view kEventField = "event:";
constexpr std::string_view kDataField = "data:";

// The byte length a lead byte announces; 0 for a byte that starts no multi-byte character.
std::size_t announced_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Where an unfinished character at the end of `text` starts, or text.size() when it ends whole.
std::size_t unfinished_tail(std::string_view text) {
    // Three bytes back are enough, since a longest character of four bytes lacks at least one when
    // cut. For E2 82 the lead is found at back = 2 and announces 3, so the cut falls before E2.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const std::size_t at = text.size() - back;
        const auto byte = static_cast<unsigned char>(text[at]);
        if (is_continuation(byte)) continue;
        const std::size_t length = announced_length(byte);
        // A length equal to `back` is a whole character; a smaller one means stray continuation
        // bytes, which are left for the lossy decoding to replace.
        return length > back ? at : text.size();
    }
    return text.size();
}

// A field value as one line of the page's stream: no carriage return survives.
std::string single_line(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\r') out += util::text::kReplacement;
        else out.push_back(c);
    }
    return out;
}

// The rest of a field line, one leading blank removed.
std::string_view field_value(std::string_view line, std::string_view field) {
    std::string_view rest = line.substr(field.size());
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return rest;
}

}  // namespace

std::string Utf8StreamDecoder::decode(std::string_view bytes) {
    std::string joined;
    std::string_view text = bytes;
    if (!carry_.empty()) {
        // `text` views `joined` from here on, so `carry_` can be reassigned below without touching
        // the bytes being read.
        joined = std::move(carry_);
        joined.append(bytes);
        text = joined;
    }
    const std::size_t whole = unfinished_tail(text);
    std::string out = util::text::to_utf8_lossy(text.substr(0, whole));
    carry_.assign(text.substr(whole));
    return out;
}

std::optional<RelayedEvent> read_event_block(std::string_view block) {
    std::optional<std::string> name;
    std::string data;
    bool has_data = false;
    while (true) {
        const std::size_t nl = block.find('\n');
        const bool last = nl == std::string_view::npos;
        std::string_view line = last ? block : block.substr(0, nl);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(kEventField)) {
            name = single_line(field_value(line, kEventField));
        } else if (line.starts_with(kDataField)) {
            // Tests the flag, not `data.empty()`, so an empty first data line still counts:
            // "data:" then "data:x" gives "\nx".
            if (has_data) data.push_back('\n');
            data += single_line(field_value(line, kDataField));
            has_data = true;
        }
        if (last) break;
        block.remove_prefix(nl + 1);
    }
    if (!has_data) return std::nullopt;
    return RelayedEvent{std::move(name), std::move(data)};
}

bool EventBlockReader::feed(std::string_view bytes, std::vector<RelayedEvent>& out) {
    pending_ += decoder_.decode(bytes);
    std::size_t start = 0;
    // A boundary may straddle two reads, so the search resumes one byte before where it ended.
    std::size_t from = searched_ > 0 ? searched_ - 1 : 0;
    while (true) {
        const std::size_t at = pending_.find(kBoundary, from);
        if (at == std::string::npos) break;
        if (auto event = read_event_block(std::string_view(pending_).substr(start, at - start))) {
            out.push_back(std::move(*event));
        }
        start = at + kBoundary.size();
        // Restarting at the new block keeps a line feed of the boundary just consumed from being
        // matched twice.
        from = start;
    }
    // Erased once after the loop, because `start` and `from` are offsets into the unshifted
    // buffer.
    if (start > 0) pending_.erase(0, start);
    searched_ = pending_.size();
    // Measured after closed blocks are gone, so a large read of complete events passes; exactly
    // the cap is still accepted.
    return pending_.size() <= pending_cap_;
}

std::string error_event_data(std::string_view code, std::string_view message) {
    util::json::Writer writer;
    writer.begin_object().key("error").begin_object();
    writer.member("code", code).member("message", message);
    writer.end_object().end_object();
    return writer.take();
}

}  // namespace kestrune::services::assistant
