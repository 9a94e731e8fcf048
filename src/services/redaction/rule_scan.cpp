#include "services/redaction/rule_scan.hpp"

#include <algorithm>

#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::services::redaction {

std::string redaction_marker(std::string_view rule_name) {
    std::string marker;
    marker.reserve(kMarkerOpen.size() + rule_name.size() + 1);
    marker.append(kMarkerOpen).append(rule_name).push_back(']');
    return marker;
}

bool is_redacted(std::string_view value) { return value.starts_with(kMarkerOpen); }

namespace {
// The scans are linear, but one start may honestly walk a whole run of key-like text; their
// step budget grows with the text so that such a run is read, not given up on.
constexpr std::uint32_t kScanStepsPerByte = 16;
}  // namespace

std::vector<CompiledRule> compile_rule_table(std::span<const RuleSpec> table, const RuleTableLog& log) {
    std::vector<CompiledRule> rules;
    rules.reserve(table.size());
    for (const RuleSpec& spec : table) {
        CompiledRule rule{.name = spec.name, .scans = {}, .accepts = spec.accepts, .find_starts = spec.find_starts};
        bool compiled = true;
        for (const RuleScanSpec& scan : spec.scans) {
            auto regex = util::Regex::compile(
                scan.scan_pattern.empty() ? scan.pattern : scan.scan_pattern,
                {.match_steps_per_byte = kScanStepsPerByte, .bounded_starts = spec.find_starts != nullptr});
            if (!regex) {
                compiled = false;
                break;
            }
            rule.scans.push_back(CompiledScan{std::move(*regex), scan.groups});
        }
        if (!compiled) {
            logging::warn(log.target, log.compile_failed, {{"rule", spec.name}});
            continue;
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

RuleMatches::RuleMatches(const CompiledRule& rule, const CompiledScan& scan, std::string_view text,
                         std::vector<StartWindow>& windows)
    : matches_(scan.regex, text, util::TextIs::ValidUtf8), windowed_(rule.find_starts != nullptr), windows_(windows) {
    windows_.clear();
    if (windowed_) rule.find_starts(text, windows_);
}

util::SearchStatus RuleMatches::next() {
    if (!windowed_) return matches_.next();
    for (; window_ < windows_.size(); ++window_) {
        const StartWindow& window = windows_[window_];
        // Windows may overlap; a start already searched is not searched again.
        const std::size_t first = std::max(window.first, searched_until_);
        if (first <= window.last) {
            const util::SearchStatus status = matches_.next_starting_in(first, window.last);
            // After a match the same window goes on: another match may start in it.
            if (status != util::SearchStatus::NotFound) return status;
        }
        searched_until_ = std::max(searched_until_, window.last + 1);
    }
    return util::SearchStatus::NotFound;
}

namespace {
// A pass's working memory outlives the pass on its thread, so that a thread that redacts text
// after text writes into memory it already has instead of faulting in fresh pages each time; the
// result is copied out at its exact size. A buffer larger than this is let go. The text buffers
// are wiped before they are kept: a half-redacted text stays in memory no longer than its pass.
constexpr std::size_t kKeptBufferBytes = 4 * 1024 * 1024;

struct WorkingMemory {
    std::string text;
    std::string spare;
    std::vector<util::RegexSpan> values;
    std::vector<StartWindow> windows;
};
thread_local WorkingMemory kept;

template <typename Buffer>
void keep(Buffer& buffer, Buffer& kept_buffer) {
    const std::size_t bytes = buffer.capacity() * sizeof(typename Buffer::value_type);
    if (bytes <= kKeptBufferBytes && buffer.capacity() > kept_buffer.capacity()) kept_buffer.swap(buffer);
}
}  // namespace

RuleScan::RuleScan(std::string_view input) : input_(input), input_bytes_(input.size()) {
    text_.swap(kept.text);
    spare_.swap(kept.spare);
    values_.swap(kept.values);
    windows_.swap(kept.windows);
    if (!util::text::is_valid_utf8(input)) {
        text_.assign(util::text::to_utf8_lossy(input));
        longest_written_ = text_.size();
        input_bytes_ = text_.size();
        owned_ = true;
    }
}

RuleScan::~RuleScan() {
    // Every byte this pass wrote lies below the longest text it held.
    for (std::string* buffer : {&text_, &spare_}) {
        buffer->assign(std::min(buffer->capacity(), longest_written_), '\0');
        buffer->clear();
    }
    keep(text_, kept.text);
    keep(spare_, kept.spare);
    keep(values_, kept.values);
    keep(windows_, kept.windows);
}

void RuleScan::run(const std::vector<CompiledRule>& rules, const RuleTableLog& log) {
    for (const CompiledRule& rule : rules) {
        if (unscanned_) return;
        if (!run_rule(rule)) continue;
        // Nothing of a text some rule could not read may be kept: not even what earlier rules left.
        unscanned_ = true;
        text_.assign(redaction_marker(kUnscanned));
        if (recording_) regions_ = {Region{{0, text_.size()}, ReplacedSpan{0, input_bytes_, kUnscanned}}};
        longest_written_ = std::max(longest_written_, text_.size());
        owned_ = true;
        redactions_[std::string(kUnscanned)] += 1;
        if (!rule.gave_up_before->exchange(true)) logging::warn(log.target, log.gave_up, {{"rule", rule.name}});
    }
}

bool RuleScan::run_rule(const CompiledRule& rule) {
    std::size_t replaced = 0;
    for (const CompiledScan& scan : rule.scans) {
        auto count = run_scan(rule, scan);
        if (!count) return true;
        replaced += *count;
    }
    if (replaced > 0) {
        auto entry = redactions_.try_emplace(std::string(rule.name), 0).first;
        entry->second += replaced;
    }
    return false;
}

std::optional<std::size_t> RuleScan::run_scan(const CompiledRule& rule, const CompiledScan& scan) {
    const std::string_view text = current();
    std::vector<util::RegexSpan>& values = values_;
    values.clear();
    RuleMatches matches(rule, scan, text, windows_);
    for (;;) {
        const util::SearchStatus status = matches.next();
        if (status == util::SearchStatus::GaveUp) return std::nullopt;
        if (status == util::SearchStatus::NotFound) break;
        std::optional<util::RegexSpan> value;
        for (int group : scan.groups) {
            if ((value = matches.group(static_cast<std::size_t>(group)))) break;
        }
        if (!value) continue;
        const std::string_view value_text = text.substr(value->begin, value->end - value->begin);
        if (is_redacted(value_text) || (rule.accepts != nullptr && !rule.accepts(text, *value))) continue;
        values.push_back(*value);
    }
    if (values.empty()) return 0;
    // The values are gathered first so that the output is reserved once at its exact length: a
    // text whose values are shorter than their markers grows, and would otherwise be copied again.
    const std::string marker = redaction_marker(rule.name);
    if (recording_) track(values, marker.size(), rule.name);
    std::size_t size = text.size();
    for (const util::RegexSpan& value : values) size = size - (value.end - value.begin) + marker.size();
    std::string& out = spare_;
    out.clear();
    // Grown to the exact size (a plain reserve would double the old capacity), so that the
    // buffer stays small enough to be kept for the thread's next text.
    if (out.capacity() < size) std::string().swap(out), out.reserve(size);
    std::size_t copied_up_to = 0;
    for (const util::RegexSpan& value : values) {
        out.append(text.substr(copied_up_to, value.begin - copied_up_to));
        out.append(marker);
        copied_up_to = value.end;
    }
    out.append(text.substr(copied_up_to));
    longest_written_ = std::max(longest_written_, out.size());
    // The finished output becomes the current text; the old buffer is kept for the next scan.
    std::swap(text_, spare_);
    owned_ = true;
    return values.size();
}

void RuleScan::track(const std::vector<util::RegexSpan>& values, std::size_t marker_bytes, std::string_view rule) {
    // A position of the text before this scan, in the input: inside (or at the start of) a marker
    // it is that marker's stretch; elsewhere it keeps its distance from the marker before it.
    // The last marker that starts before `at` (at or before it, unless `end`).
    const auto region_before = [&](std::size_t at, bool end) -> const Region* {
        const auto starts_after = [end](std::size_t position, const Region& region) {
            return end ? position <= region.at.begin : position < region.at.begin;
        };
        auto after = std::upper_bound(regions_.begin(), regions_.end(), at, starts_after);
        return after == regions_.begin() ? nullptr : &*(after - 1);
    };
    const auto input_begin = [&](std::size_t at) {
        const Region* region = region_before(at, false);
        if (region == nullptr) return at;
        return at < region->at.end ? region->input.begin : at - region->at.end + region->input.end;
    };
    const auto input_end = [&](std::size_t at) {
        const Region* region = region_before(at, true);
        if (region == nullptr) return at;
        return at <= region->at.end ? region->input.end : at - region->at.end + region->input.end;
    };
    std::vector<Region> next;
    next.reserve(regions_.size() + values.size());
    std::size_t old = 0;
    // The text after this scan is longer by `grown` (shorter while negative) up to where it stands.
    std::ptrdiff_t grown = 0;
    const auto shifted = [&](Region region) {
        region.at.begin = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(region.at.begin) + grown);
        region.at.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(region.at.end) + grown);
        return region;
    };
    for (const util::RegexSpan& value : values) {
        for (; old < regions_.size() && regions_[old].at.end <= value.begin; ++old) next.push_back(shifted(regions_[old]));
        ReplacedSpan input{input_begin(value.begin), input_end(value.end), rule};
        // Markers inside the value go with it.
        for (; old < regions_.size() && regions_[old].at.begin < value.end; ++old) {
            input.begin = std::min(input.begin, regions_[old].input.begin);
            input.end = std::max(input.end, regions_[old].input.end);
        }
        const std::size_t begin = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(value.begin) + grown);
        next.push_back(Region{{begin, begin + marker_bytes}, input});
        grown += static_cast<std::ptrdiff_t>(marker_bytes) - static_cast<std::ptrdiff_t>(value.end - value.begin);
    }
    for (; old < regions_.size(); ++old) next.push_back(shifted(regions_[old]));
    regions_ = std::move(next);
}

std::vector<ReplacedSpan> RuleScan::spans() const {
    std::vector<ReplacedSpan> spans;
    spans.reserve(regions_.size());
    for (const Region& region : regions_) spans.push_back(region.input);
    return spans;
}

RedactionOutcome RuleScan::finish() && {
    if (!owned_) return RedactionOutcome::unchanged(input_);
    return RedactionOutcome::rewritten(std::string(text_), std::move(redactions_));
}

}  // namespace kestrune::services::redaction
