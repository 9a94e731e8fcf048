// The JSON texts of the stored receipt columns, and the wire names they share with the content
// hash and the receipt view.
//
// Every text is compact. Records written field by field keep their field order; the explained
// paths are one object value whose members come in byte order of the keys. Strings go through the
// project's exact writer, so invalid UTF-8 in a path or fact read from the database becomes U+FFFD
// the same way in every column and in the content hash: the writers never fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/queries/claim_labels.hpp"
#include "services/drift/drift_record_json.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::services::receipt {

// Stored and wire texts of the enumerations; the drift findings' own are drift detection's.
using drift::drift_kind_name;
using drift::drift_severity_name;
std::string_view proposal_text(ReceiptProposal proposal);
// Late is stored as "manual" (it shows only as the sources' `late` flag).
std::string_view trigger_text(ReceiptTrigger trigger);

// ["a","b"]: the list in its order; "[]" when empty.
std::string serialize_path_list(const std::vector<std::string>& paths);
// The compact text of any JSON value (object members in byte order of the keys).
std::string serialize_json_value(const nlohmann::json& value);
// [{"fact":…,"evidence":[…],"at":…}, …]; "at" only when the fact has a time.
std::string serialize_facts(const std::vector<ReceiptFact>& facts);
// A receipt's detector list has the drift reports' form.
using drift::serialize_drift_entries;
// {"sessions":…,"touches":…,"change_events":…,"commits":…,"claims":…} and then "truncated",
// "repo_unavailable" and "late" only when true.
std::string serialize_sources(const ReceiptSources& sources);

// The `explained_json` column: {"claimed":[…],"directory":[…],"hubs":[…],"test_stem":[…]}.
// `attested` has a column of its own (`agent_attested_json`); `declared` is not stored.
nlohmann::json explained_paths_value(const ReceiptBody& body);
std::string serialize_explained(const ReceiptBody& body);

// Member writers shared with the other receipt texts (stored field order).
void write_fact(util::json::Writer& writer, const ReceiptFact& fact);
using drift::write_drift_entry;

// A stored JSON text read leniently: the parsed value, or null when the text is not JSON.
nlohmann::json parse_json_or_null(std::string_view text);
// The parsed value, or the text itself as a JSON string when it is not JSON (the view's rule:
// an unreadable column is shown as it is, never dropped). The claim-label evidence keeps the same.
using db::queries::parse_json_or_string;

}  // namespace kestrune::services::receipt
