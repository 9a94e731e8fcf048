/*
 * Sorts the findings, then keeps the first of each key, so the sort decides which of several equal
 * findings survives. The key is one text built from kind, summary and evidence, and a map leads
 * from it to the kept entry's position. A later finding with the same key can only raise the
 * severity of the kept one.
 */
#include "services/drift/drift_dedupe.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "services/drift/drift_record_json.hpp"

namespace kestrune::services::drift {

namespace {

// Lower is more severe.
int severity_rank(DriftSeverity severity) {
    switch (severity) {
        case DriftSeverity::High: return 0;
        case DriftSeverity::Medium: return 1;
        case DriftSeverity::Low: return 2;
    }
    return 2;
}

// Every text is length-prefixed, so no two different keys can spell the same bytes.
void append_part(std::string& key, std::string_view part) {
    // "a" and "bc" give "1:a2:bc", while "ab" and "c" give "2:ab1:c".
    fmt::format_to(std::back_inserter(key), "{}:", part.size());
    key.append(part);
}

// The leading letter tells the variants apart, so a whole-file finding never equals one on a line
// of that file. The line number has no length prefix and is closed by `;` instead.
struct EvidenceKey {
    std::string& key;
    void operator()(const FileLineEvidence& e) const {
        key += 'L';
        append_part(key, e.path);
        fmt::format_to(std::back_inserter(key), "{};", e.line);
    }
    void operator()(const FileEvidence& e) const {
        key += 'F';
        append_part(key, e.path);
    }
    void operator()(const DependencyVersionEvidence& e) const {
        key += 'D';
        append_part(key, e.name);
        append_part(key, e.expected);
        append_part(key, e.found);
    }
    void operator()(const SpecFieldEvidence& e) const {
        key += 'S';
        append_part(key, e.field);
        append_part(key, e.expected);
        append_part(key, e.found);
    }
};

std::string finding_key(const DriftEntry& entry) {
    std::string key;
    append_part(key, drift_kind_name(entry.kind));
    append_part(key, entry.summary);
    fmt::format_to(std::back_inserter(key), "{}#", entry.evidence.size());
    // Evidence enters in list order: the same items in another order make a different key.
    for (const auto& evidence : entry.evidence) std::visit(EvidenceKey{key}, evidence);
    return key;
}

bool sorts_before(const DriftEntry& a, const DriftEntry& b) {
    const std::string_view kind_a = drift_kind_name(a.kind);
    const std::string_view kind_b = drift_kind_name(b.kind);
    if (kind_a != kind_b) return kind_a < kind_b;
    if (a.spec_ref != b.spec_ref) {
        // Exactly one of the two is absent here, since two absent ones compare equal above.
        if (!a.spec_ref || !b.spec_ref) return !a.spec_ref;
        return *a.spec_ref < *b.spec_ref;
    }
    return a.summary < b.summary;
}

}  // namespace

std::vector<DriftEntry> dedupe_drift_entries(std::vector<DriftEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), sorts_before);
    std::vector<DriftEntry> kept;
    kept.reserve(entries.size());
    std::unordered_map<std::string, std::size_t> kept_at;
    kept_at.reserve(entries.size());
    for (auto& entry : entries) {
        // kept.size() is the position the entry takes if its key is new. The key is built before
        // the entry is moved from.
        auto [at, fresh] = kept_at.try_emplace(finding_key(entry), kept.size());
        if (fresh) {
            kept.push_back(std::move(entry));
            continue;
        }
        DriftEntry& first = kept[at->second];
        // A kept Low (2) followed by a High (0) becomes High. The order still holds, as severity
        // is no sort key.
        if (severity_rank(entry.severity) < severity_rank(first.severity)) first.severity = entry.severity;
    }
    return kept;
}

}  // namespace kestrune::services::drift
