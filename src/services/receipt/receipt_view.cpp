/*
 * Turns a stored receipt row, or the row of a judgement check, into a view struct, and writes such
 * a view as one JSON object. The conversion parses the stored JSON columns and rewrites them
 * compactly, so the view holds finished JSON texts that the writing step splices in without
 * quotes. Writing therefore relies on the conversion having run first: a member holding text that
 * is not JSON would spoil the whole answer. The serialised check view is itself such a text and
 * fits the `zerk` member of the receipt view.
 */
#include "services/receipt/receipt_view.hpp"

#include <nlohmann/json.hpp>

#include "services/receipt/criteria_assess.hpp"
#include "services/receipt/receipt_json.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::receipt {

namespace {

// The column's JSON value written compactly with its members in stored order; text that is not
// JSON is shown as a JSON string.
std::string shown(const std::string& column) {
    util::json::ReadOptions options;
    // A repeated member name does not turn the column into a plain string: the last value wins.
    // The ordered parse matters too, since nlohmann::json sorts members by name: {"b":1,"a":2}
    // would come back with "a" first.
    options.last_duplicate_wins = true;
    if (auto value = util::json::parse_ordered(column, options)) return util::json::write(*value);
    // The json constructor wraps the text as a string value and does not parse it, so the column
    // text oops is shown as "oops" with its quotes, which is valid JSON for a raw write.
    return serialize_json_value(nlohmann::json(column));
}

// Filters item by item: ["a.cpp", 3, "b.cpp"] keeps both paths and drops the number.
// `diffed_paths` below is stricter and gives up the whole list in that case.
std::string attested_paths(const std::optional<std::string>& column) {
    if (!column) return "[]";
    const nlohmann::json value = parse_json_or_null(*column);
    if (!value.is_array()) return "[]";
    std::vector<std::string> paths;
    for (const auto& item : value)
        if (item.is_string()) paths.push_back(item.get<std::string>());
    return serialize_path_list(paths);
}

constexpr std::string_view kLateTrigger = "late";

// The text goes in unquoted, so it must already be JSON; writing it as an ordinary string member
// would quote it. The key is written in either case, so readers find the member even when it is
// null.
void optional_raw(util::json::Writer& writer, std::string_view name, const std::optional<std::string>& json) {
    writer.key(name);
    if (json) writer.raw(*json);
    else writer.null();
}

// Keeps an absent column apart from an unreadable one: the first stays absent and ends as null,
// the second becomes a JSON string.
std::optional<std::string> shown_if(const std::optional<std::string>& column) {
    if (!column) return std::nullopt;
    return shown(*column);
}

// An object of criterion id -> text with nothing but white space after it; else empty.
nlohmann::json criteria_texts(const std::optional<std::string>& column) {
    // Starts as an empty object, not as null, so that the early returns below still serialise to
    // {}.
    nlohmann::json texts = nlohmann::json::object();
    if (!column) return texts;
    auto parsed = util::json::parse(*column);
    if (!parsed || !parsed->is_object()) return texts;
    // All or nothing: {"a":"x","b":1} gives {}, not just "a". The else belongs to the if inside
    // the loop, so it runs for the first value that is not a string. Callers may rely on every
    // value being a string.
    for (const auto& [id, text] : parsed->items())
        if (text.is_string()) texts[id] = text;
        else return nlohmann::json::object();
    return texts;
}

std::vector<std::string> diffed_paths(const std::optional<std::string>& column) {
    std::vector<std::string> paths;
    if (!column) return paths;
    auto parsed = util::json::parse(*column);
    if (!parsed || !parsed->is_array()) return paths;
    for (const auto& item : *parsed) {
        // One item that is not a string discards the paths already collected, so ["a.cpp", 7]
        // gives an empty list.
        if (!item.is_string()) return {};
        paths.push_back(item.get<std::string>());
    }
    return paths;
}

}  // namespace

// Takes the row by value because its texts are moved into the view. The outcome is derived from
// the whole row, so it has to be worked out before the moves further down empty some of its
// members.
ZerkCheckView criteria_assessments(db::queries::ZerkCheck check) {
    ZerkCheckView view;
    if (auto outcome = db::queries::effective_zerk_outcome(check)) {
        view.outcome = std::string(db::queries::zerk_outcome_text(*outcome));
    }
    const nlohmann::json texts = criteria_texts(check.criteria_text_json);
    view.criteria_text = serialize_json_value(texts);
    const auto paths = diffed_paths(check.diffed_paths_json);
    // Iterates the same object that was serialised as `criteria_text`, so each id listed here is
    // also a key there, and the ids come in key order. `get_ref` throws on a value that is not a
    // string; `criteria_texts` has ruled that out.
    for (const auto& [id, text] : texts.items())
        if (criterion_mentions_paths(paths, text.get_ref<const std::string&>())) view.criteria_assessable.push_back(id);
    view.files = shown_if(check.files_json);
    view.criteria = shown_if(check.criteria_json);
    view.verdict = std::move(check.verdict);
    view.confidence = check.confidence;
    view.p_on_plan = check.p_on_plan;
    view.p_off_plan = check.p_off_plan;
    view.p_fix_spec = check.p_fix_spec;
    view.model = std::move(check.model);
    view.input_tokens = check.input_tokens;
    view.credits = check.credits;
    view.diffs_sent = check.diffs_sent;
    view.files_withheld = check.files_withheld;
    view.error = std::move(check.error);
    view.checked_at = std::move(check.checked_at);
    return view;
}

void write_zerk_check_view(util::json::Writer& writer, const ZerkCheckView& view) {
    writer.begin_object();
    writer.member("verdict", view.verdict);
    writer.member("confidence", view.confidence);
    writer.member("p_on_plan", view.p_on_plan);
    writer.member("p_off_plan", view.p_off_plan);
    writer.member("p_fix_spec", view.p_fix_spec);
    optional_raw(writer, "files", view.files);
    optional_raw(writer, "criteria", view.criteria);
    // Needs no null case, unlike the two members above: the field starts as {} and is replaced
    // only by a serialised object.
    writer.key("criteria_text").raw(view.criteria_text);
    writer.key("criteria_assessable").begin_array();
    for (const auto& id : view.criteria_assessable) writer.value(id);
    writer.end_array();
    writer.member("model", view.model);
    writer.member("input_tokens", view.input_tokens);
    writer.member("credits", view.credits);
    writer.member("diffs_sent", view.diffs_sent);
    writer.member("files_withheld", view.files_withheld);
    writer.member("error", view.error);
    writer.member("outcome", view.outcome);
    writer.member("checked_at", view.checked_at);
    writer.end_object();
}

std::string serialize_zerk_check_view(const ZerkCheckView& view) {
    util::json::Writer writer;
    write_zerk_check_view(writer, view);
    return writer.take();
}

// Consumes the row. The attested paths come as a separate argument because the row itself does not
// carry them. Members without a source here, such as `verdict`, `zerk` and `alert_state`, keep the
// struct's defaults.
ReceiptView receipt_view(TicketReceipt receipt, const std::optional<std::string>& agent_attested_json) {
    ReceiptView view;
    view.id = std::move(receipt.id);
    view.task_id = std::move(receipt.task_id);
    view.project_id = std::move(receipt.project_id);
    // Stored as a request, as a late rebuild always was; the evidence it keeps tells it apart.
    view.trigger = receipt.late_evidence ? std::string(kLateTrigger) : std::move(receipt.trigger);
    // Present exactly when the trigger above reads "late", so the two members can be relied on to
    // agree.
    view.trigger_evidence = std::move(receipt.late_evidence);
    view.built_at = std::move(receipt.built_at);
    view.judge = std::move(receipt.judge);
    view.content_hash = std::move(receipt.content_hash);
    view.touched = shown(receipt.touched_json);
    view.explained = shown(receipt.explained_json);
    view.unexplained = shown(receipt.unexplained_json);
    view.agent_attested = attested_paths(agent_attested_json);
    view.facts = shown(receipt.facts_json);
    view.detector = shown(receipt.detector_json);
    if (receipt.claims_json) view.claims = shown(*receipt.claims_json);
    view.sources = shown(receipt.sources_json);
    view.sections = shown(receipt.sections_json);
    view.proposal = std::move(receipt.proposal);
    view.task_report_id = std::move(receipt.task_report_id);
    return view;
}

void write_receipt_view(util::json::Writer& writer, const ReceiptView& view) {
    writer.begin_object();
    writer.member("id", view.id)
        .member("task_id", view.task_id)
        .member("project_id", view.project_id)
        .member("trigger", view.trigger);
    writer.member("trigger_evidence", view.trigger_evidence);
    writer.member("built_at", view.built_at)
        .member("judge", view.judge)
        .member("content_hash", view.content_hash);
    // Apart from `agent_attested`, these raw members have no JSON default in the struct. A view
    // that did not come from `receipt_view` must have them filled before it is written.
    writer.key("touched").raw(view.touched);
    writer.key("explained").raw(view.explained);
    writer.key("unexplained").raw(view.unexplained);
    writer.key("agent_attested").raw(view.agent_attested);
    writer.key("facts").raw(view.facts);
    writer.key("detector").raw(view.detector);
    optional_raw(writer, "claims", view.claims);
    writer.key("sources").raw(view.sources);
    writer.key("sections").raw(view.sections);
    writer.member("proposal", view.proposal);
    writer.member("task_report_id", view.task_report_id);
    writer.key("verdict");
    // The key is already out, so exactly one value has to follow in either branch: the object or
    // null.
    if (view.verdict) {
        writer.begin_object().member("verdict", view.verdict->verdict);
        writer.member("note", view.verdict->note);
        writer.member("created_at", view.verdict->created_at);
        writer.member("carried_from", view.verdict->carried_from);
        writer.end_object();
    } else {
        writer.null();
    }
    writer.member("dismissed_at", view.dismissed_at);
    optional_raw(writer, "zerk", view.zerk);
    writer.member("alert_state", view.alert_state);
    writer.member("not_checked_reason", view.not_checked_reason);
    writer.member("quiet_reason", view.quiet_reason);
    writer.member("awaiting", view.awaiting);
    writer.end_object();
}

}  // namespace kestrune::services::receipt
