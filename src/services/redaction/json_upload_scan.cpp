#include "services/redaction/json_upload_scan.hpp"

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "services/redaction/upload_hygiene.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::redaction {

namespace {

namespace json = util::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

void add_fired(Redactions& into, const Redactions& found) {
    for (const auto& [rule, count] : found) into[rule] += count;
}

// One pass over the document: each decoded string is scanned as it is read, and the decoded
// compact form is written beside it for the scan of the whole.
class DocumentScan {
public:
    explicit DocumentScan(std::string_view text)
        : text_(text), parser_(text, json::ReadOptions{.max_depth = std::numeric_limits<std::size_t>::max()}) {
        canonical_.reserve(text.size());
    }

    // False when the text is not one JSON object.
    bool run() {
        auto kind = parser_.peek_kind();
        if (!kind || *kind != json::ValueKind::Object) return false;
        if (!read_value()) return false;
        // An open container is the top of this stack: true for an object, false for an array.
        while (!open_.empty()) {
            if (open_.back()) {
                auto key = parser_.next_key();
                if (!key) return false;
                if (!*key) {
                    canonical_.end_object();
                    open_.pop_back();
                    continue;
                }
                scan_string(**key);
                canonical_.key(**key);
                if (!parser_.member_colon()) return false;
            } else {
                auto more = parser_.next_element();
                if (!more) return false;
                if (!*more) {
                    canonical_.end_array();
                    open_.pop_back();
                    continue;
                }
            }
            if (!read_value()) return false;
        }
        return parser_.finish().has_value();
    }

    Redactions fired() && {
        add_fired(fired_, scrub_for_upload(canonical_.str()).redactions());
        return std::move(fired_);
    }

private:
    // A scalar is read whole; a container is opened and its items are read by `run`.
    bool read_value() {
        auto kind = parser_.peek_kind();
        if (!kind) return false;
        switch (*kind) {
            case json::ValueKind::Null:
                if (!parser_.read_null()) return false;
                canonical_.null();
                return true;
            case json::ValueKind::Boolean: {
                auto flag = parser_.read_bool();
                if (!flag) return false;
                canonical_.value(*flag);
                return true;
            }
            case json::ValueKind::Number: {
                // Written as sent: a number's digits are scanned as the receiver sees them.
                const std::size_t start = parser_.offset();
                if (!parser_.read_number()) return false;
                canonical_.raw(text_.substr(start, parser_.offset() - start));
                return true;
            }
            case json::ValueKind::String: {
                auto text = parser_.read_string();
                if (!text) return false;
                scan_string(*text);
                canonical_.value(*text);
                return true;
            }
            case json::ValueKind::Array:
                if (!parser_.begin_array()) return false;
                canonical_.begin_array();
                open_.push_back(false);
                return true;
            case json::ValueKind::Object:
                if (!parser_.begin_object()) return false;
                canonical_.begin_object();
                open_.push_back(true);
                return true;
        }
        return false;
    }

    void scan_string(const std::string& decoded) { add_fired(fired_, scrub_for_upload(decoded).redactions()); }

    std::string_view text_;
    json::Parser parser_;
    json::Writer canonical_;
    std::vector<bool> open_;
    Redactions fired_;
};

}  // namespace

std::optional<Redactions> upload_rules_in_json_object(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    DocumentScan scan(text);
    if (!scan.run()) return std::nullopt;
    return std::move(scan).fired();
}

}  // namespace kestrune::services::redaction
