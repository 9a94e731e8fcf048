// Reading the gateway's event stream as it arrives, for relaying to the page.
//
// The gateway's body comes in network reads that may cut a character or an event anywhere. The
// reader decodes UTF-8 across reads (an incomplete sequence at the end of a read waits for the next
// one; only ill-formed bytes become U+FFFD), keeps the text that no boundary has closed yet, and
// gives one event per block that ends at two line feeds. Of a block's lines only "event:" (the last
// one names the event) and "data:" (one data line each) are read, one blank after the colon
// removed; a block without data lines gives nothing. A carriage return directly before a line feed
// goes with it; any other carriage return could start a new field in the page's stream, so it
// becomes U+FFFD. Text that no boundary closes within `pending_cap` bytes ends the reading:
// a gateway that never closes a block cannot fill memory. One reader per stream; not shared.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::assistant {

inline constexpr std::size_t kPendingEventCap = 1024 * 1024;

struct RelayedEvent {
    std::optional<std::string> name;
    std::string data;  // data lines joined with "\n"
};

// Decodes UTF-8 that arrives in pieces; the bytes of a character cut by a piece's end are kept for
// the next piece.
class Utf8StreamDecoder {
public:
    // The text of `bytes` and of what the previous piece left, up to the last whole character.
    std::string decode(std::string_view bytes);

private:
    std::string carry_;
};

class EventBlockReader {
public:
    explicit EventBlockReader(std::size_t pending_cap = kPendingEventCap) : pending_cap_(pending_cap) {}

    // Appends one network read and moves the events it closes into `out`, in order. False when the
    // unclosed text is over the cap (the events closed before it are still in `out`).
    bool feed(std::string_view bytes, std::vector<RelayedEvent>& out);

    std::size_t pending_bytes() const { return pending_.size(); }

private:
    Utf8StreamDecoder decoder_;
    std::string pending_;
    std::size_t searched_ = 0;  // bytes of `pending_` already known to hold no boundary
    std::size_t pending_cap_;
};

// One block's event, or none when it has no data line (see the file comment).
std::optional<RelayedEvent> read_event_block(std::string_view block);

// {"error":{"code":…,"message":…}}, compact, in that member order.
std::string error_event_data(std::string_view code, std::string_view message);

}  // namespace kestrune::services::assistant
