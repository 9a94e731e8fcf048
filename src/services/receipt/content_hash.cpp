/*
 * A JSON tree is built from the receipt body and the gathered inputs, written as text by
 * `util::json::write`, and that text is hashed. Helpers each turn one part of the body into a
 * value, and `receipt_content_text` puts them under "receipt" beside the task, judge, proposal and
 * raw inputs. Any change to a key, to the order of an array or to when an optional key appears
 * changes the hashes of receipts that contain it.
 */
#include "services/receipt/content_hash.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "services/receipt/base_sections.hpp"
#include "services/receipt/receipt_json.hpp"
#include "services/receipt/rules_scan.hpp"
#include "util/json/writer.hpp"
#include "util/sha256.hpp"

namespace kestrune::services::receipt {

namespace {

using Json = nlohmann::json;  // members kept in byte order of the keys

// Visitor for the evidence variant. `std::visit` compiles only if there is an overload for each
// alternative, so a new evidence type needs one here, with its own "type" text to keep it distinct
// from the others in the hashed text.
struct EvidenceValue {
    Json operator()(const FileLineEvidence& e) const {
        return Json{{"type", "file_line"}, {"path", e.path}, {"line", e.line}};
    }
    Json operator()(const FileEvidence& e) const { return Json{{"type", "file"}, {"path", e.path}}; }
    Json operator()(const DependencyVersionEvidence& e) const {
        return Json{{"type", "dependency_version"}, {"name", e.name}, {"expected", e.expected}, {"found", e.found}};
    }
    Json operator()(const SpecFieldEvidence& e) const {
        return Json{{"type", "spec_field"}, {"field", e.field}, {"expected", e.expected}, {"found", e.found}};
    }
};

// The two flags are written only when true, so a receipt without them has the same text as if the
// keys did not exist. The three counts are written even at zero.
Json sources_value(const ReceiptSources& sources) {
    Json value = Json::object();
    value["sessions"] = sources.sessions;
    value["commits"] = sources.commits;
    value["claims"] = sources.claims;
    if (sources.truncated) value["truncated"] = true;
    if (sources.repo_unavailable) value["repo_unavailable"] = true;
    return value;
}

// The six fixed lists appear even when empty, as `[]`; `declared` appears only when it has
// entries, so a receipt without declared files carries no trace of the key.
Json classified_value(const ReceiptBody& body) {
    Json value = Json::object();
    value["claimed"] = body.claimed;
    value["attested"] = body.attested;
    value["test_stem"] = body.test_stem;
    value["hubs"] = body.hubs;
    value["directory"] = body.directory;
    value["unexplained"] = body.unexplained;
    if (!body.declared.empty()) value["declared"] = body.declared;
    return value;
}

Json facts_value(const std::vector<ReceiptFact>& facts) {
    Json value = Json::array();
    for (const auto& fact : facts) {
        // Facts that merely explain a file are dropped before hashing, so gaining or losing one
        // leaves the hash alone.
        if (is_explaining_fact(fact.fact)) continue;
        Json item{{"fact", fact.fact}, {"evidence", fact.evidence}};
        // An absent time leaves the key out, unlike `spec_ref` below, which is written as null.
        if (fact.at) item["at"] = *fact.at;
        value.push_back(std::move(item));
    }
    return value;
}

// Kind and severity enter as the texts of their name functions, not as enum numbers: reordering
// the enums keeps the hashes, renaming a text changes them for receipts with such a finding.
Json detector_value(const std::vector<DriftEntry>& entries) {
    Json value = Json::array();
    for (const auto& entry : entries) {
        Json evidence = Json::array();
        for (const auto& item : entry.evidence) evidence.push_back(std::visit(EvidenceValue{}, item));
        value.push_back(Json{{"kind", drift_kind_name(entry.kind)},
                             {"severity", drift_severity_name(entry.severity)},
                             {"summary", entry.summary},
                             {"evidence", std::move(evidence)},
                             {"spec_ref", entry.spec_ref ? Json(*entry.spec_ref) : Json(nullptr)}});
    }
    return value;
}

// [hash, message] of the first change event of each commit that carries both.
Json commits_value(const std::vector<ChangeEventRow>& events) {
    Json value = Json::array();
    std::set<std::string_view> taken;
    for (const auto& event : events) {
        if (!event.git_commit_hash || !event.commit_message) continue;
        // The hash alone decides what is a repeat. If a commit touched three files and so has
        // three rows, one pair is written, and the message of the first row stands for the commit.
        if (!taken.insert(*event.git_commit_hash).second) continue;
        value.push_back(Json::array({*event.git_commit_hash, *event.commit_message}));
    }
    return value;
}

}  // namespace

std::string receipt_content_text(const ReceiptInputs& inputs, const ReceiptBody& body, ReceiptProposal proposal,
                                 std::string_view judge_name) {
    Json receipt = Json::object();
    receipt["sources"] = sources_value(body.sources);
    receipt["classified"] = classified_value(body);
    receipt["facts"] = facts_value(body.facts);
    receipt["detector"] = detector_value(body.detector);

    Json intents = Json::array();
    // Intents are neither sorted nor merged, so two equal ones stay two entries and a different
    // gathering order gives a different hash.
    for (const auto& intent : inputs.intents) intents.push_back(Json::array({intent.declared_at, intent.intent_text}));

    Json top = Json::object();
    top["task"] = inputs.task_id;
    top["judge"] = std::string(judge_name);
    top["proposal"] = std::string(proposal_text(proposal));
    top["receipt"] = std::move(receipt);
    // The claims go in as one JSON string and are not parsed, so a change of spacing alone gives a
    // new hash. Missing claims are null, which differs from an empty text.
    top["claims"] = inputs.claims_json ? Json(*inputs.claims_json) : Json(nullptr);
    top["intents"] = std::move(intents);
    top["commits"] = commits_value(inputs.change_events);
    top["this_ticket"] = this_ticket_paths(inputs);
    // Written only when some session lost calls, so the receipts of sessions that lost none keep
    // their hashes; a new hole in the record is something new the receipt says.
    if (!inputs.dropped_hook_calls.empty()) {
        Json dropped = Json::object();
        for (const auto& [session_id, count] : inputs.dropped_hook_calls) dropped[session_id] = count;
        top["dropped_hook_calls"] = std::move(dropped);
    }
    return util::json::write(top);
}

// Hashes exactly the bytes `receipt_content_text` returns for the same arguments, so comparing two
// of those texts shows why two hashes differ.
std::string receipt_content_hash(const ReceiptInputs& inputs, const ReceiptBody& body, ReceiptProposal proposal,
                                 std::string_view judge_name) {
    return util::sha256_hex(receipt_content_text(inputs, body, proposal, judge_name));
}

}  // namespace kestrune::services::receipt
