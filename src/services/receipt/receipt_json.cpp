/*
 * Turns receipt values into the texts kept in the database columns. Lists and records are written
 * member by member through the writer, while the explained paths are built as a JSON value first.
 * These texts are later compared as strings to detect changed facts and judged content, so a
 * change of member order or form makes equal receipts look different.
 */
#include "services/receipt/receipt_json.hpp"

#include <nlohmann/json.hpp>

#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::receipt {

namespace {

void write_string_array(util::json::Writer& writer, const std::vector<std::string>& items) {
    writer.begin_array();
    for (const auto& item : items) writer.value(item);
    writer.end_array();
}


}  // namespace


std::string_view proposal_text(ReceiptProposal proposal) {
    switch (proposal) {
        case ReceiptProposal::Clean: return "clean";
        case ReceiptProposal::Review: return "review";
        case ReceiptProposal::Unattributed: return "unattributed";
    }
    // Reached only by a value outside the enumerators; it reads as "review" and not as "clean".
    return "review";
}

// Manual and Late share one text, so the trigger column alone cannot tell them apart.
std::string_view trigger_text(ReceiptTrigger trigger) {
    switch (trigger) {
        case ReceiptTrigger::Review: return "review";
        case ReceiptTrigger::Done: return "done";
        case ReceiptTrigger::Manual:
        case ReceiptTrigger::Late: return "manual";
    }
    return "manual";
}

std::string serialize_path_list(const std::vector<std::string>& paths) {
    util::json::Writer writer;
    write_string_array(writer, paths);
    return writer.take();
}

// Uses the project's writer because nlohmann's own dump throws on invalid UTF-8 by default.
std::string serialize_json_value(const nlohmann::json& value) { return util::json::write(value); }

void write_fact(util::json::Writer& writer, const ReceiptFact& fact) {
    writer.begin_object();
    writer.member("fact", fact.fact);
    writer.key("evidence");
    write_string_array(writer, fact.evidence);
    // Leaving the member out keeps a fact without a time distinct from one with an empty time.
    if (fact.at) writer.member("at", *fact.at);
    writer.end_object();
}

std::string serialize_facts(const std::vector<ReceiptFact>& facts) {
    util::json::Writer writer;
    writer.begin_array();
    for (const auto& fact : facts) write_fact(writer, fact);
    writer.end_array();
    return writer.take();
}


std::string serialize_sources(const ReceiptSources& sources) {
    util::json::Writer writer;
    writer.begin_object();
    writer.member("sessions", sources.sessions)
        .member("touches", sources.touches)
        .member("change_events", sources.change_events)
        .member("commits", sources.commits)
        .member("claims", sources.claims);
    // A missing flag means false. Since sources are compared when a verdict is carried, "late" in
    // only one of two versions makes them differ.
    if (sources.truncated) writer.member("truncated", true);
    if (sources.repo_unavailable) writer.member("repo_unavailable", true);
    if (sources.late) writer.member("late", true);
    writer.end_object();
    return writer.take();
}

nlohmann::json explained_paths_value(const ReceiptBody& body) {
    // The object sorts its keys, so the order of these assignments does not affect the text.
    nlohmann::json value = nlohmann::json::object();
    value["claimed"] = body.claimed;
    value["directory"] = body.directory;
    value["hubs"] = body.hubs;
    value["test_stem"] = body.test_stem;
    return value;
}

std::string serialize_explained(const ReceiptBody& body) { return serialize_json_value(explained_paths_value(body)); }

nlohmann::json parse_json_or_null(std::string_view text) {
    util::json::ReadOptions options;
    // A repeated key is accepted: {"a":1,"a":2} reads as 2.
    options.last_duplicate_wins = true;
    auto parsed = util::json::parse(text, options);
    // A stored "null" and an unreadable text give the same result, so callers cannot tell them
    // apart.
    return parsed ? std::move(*parsed) : nlohmann::json(nullptr);
}

}  // namespace kestrune::services::receipt
