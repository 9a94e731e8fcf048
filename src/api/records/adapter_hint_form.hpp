// The agent hint of a project entry in the per-user manifest, read back from the manifest file.
// The tags and their order are the enumeration's own (integrations/adapter_hint); a tag is
// matched as `read_variant_tag` says.
#pragma once

#include <optional>
#include <string>

#include "integrations/adapter_hint.hpp"
#include "util/json/record.hpp"

namespace kestrune::api::records {

using integrations::AdapterHint;

// One hint; null is refused as a value of the wrong type.
util::json::RecordRead<AdapterHint> adapter_hint_from_json(util::json::Parser& parser, const std::string& path);
// A hint or null; null gives no hint.
util::json::RecordRead<std::optional<AdapterHint>> read_optional_adapter_hint(util::json::Parser& parser,
                                                                              const std::string& path);

}  // namespace kestrune::api::records
