// The tags of drift evidence. Stored evidence is internally tagged: its member "type" holds one
// of these tags beside the variant's own members. Only the tag lives here; the reader of stored
// drift results reads the members (`line` as an unsigned 64-bit integer, so -1 is an invalid
// value and 3.0 an invalid type).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// In tag order: "file_line", "file", "dependency_version", "spec_field".
enum class EvidenceKind : std::uint8_t { FileLine, File, DependencyVersion, SpecField };

std::string_view evidence_kind_name(EvidenceKind kind);

// Reads the value of an evidence's "type" member as `read_variant_tag` says.
util::json::RecordRead<EvidenceKind> evidence_kind_from_str(util::json::Parser& parser, const std::string& path);

}  // namespace kestrune::api::records
