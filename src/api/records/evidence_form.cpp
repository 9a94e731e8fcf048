/*
 * Converts evidence kinds to tags and back through one table, so both directions share the same
 * spelling and order.
 */
#include "api/records/evidence_form.hpp"

#include <array>

#include "api/records/variant_tag.hpp"

namespace kestrune::api::records {

namespace {
// Indexed by EvidenceKind.
constexpr std::array<std::string_view, 4> kEvidenceTags = {"file_line", "file", "dependency_version", "spec_field"};
}  // namespace

// The index is not checked, so `kind` must be one of the four enumerators.
std::string_view evidence_kind_name(EvidenceKind kind) { return kEvidenceTags[static_cast<std::size_t>(kind)]; }

util::json::RecordRead<EvidenceKind> evidence_kind_from_str(util::json::Parser& parser, const std::string& path) {
    auto index = read_variant_tag(parser, path, kEvidenceTags);
    if (!index) return std::unexpected(index.error());
    // Table position equals enumerator value: "dependency_version" is at 2, which is
    // DependencyVersion.
    return static_cast<EvidenceKind>(*index);
}

}  // namespace kestrune::api::records
