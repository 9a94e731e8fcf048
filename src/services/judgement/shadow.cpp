/*
 * Builds the shadow packet in two stages. Under the database lock, `shadow_input_for` finds the
 * receipt and gathers the ticket's texts; after the lock is released it works only on those
 * copies, adding the touched files and scrubbing. Touched files are attached before the scrub
 * because that step appends note facts, which the scrub then covers with the rest.
 */
#include "services/judgement/shadow.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "db/queries/work_intents.hpp"
#include "services/judgement/packet_inputs.hpp"
#include "services/judgement/packet_text.hpp"
#include "services/receipt/rules_scan.hpp"
#include "services/redaction/upload_paths.hpp"

namespace kestrune::services::judgement {

namespace {

namespace q = db::queries;
using json = nlohmann::json;

// The explaining categories read here, in the order that decides a path's first one. The receipt
// build also writes "declared", which does not count.
constexpr std::string_view kCategories[] = {"claimed", "attested", "test_stem", "hubs", "directory"};

// All or nothing: one element that is not a string empties the whole list, so ["a.cpp", 7] gives
// no paths rather than one. Parsing runs with exceptions off, so malformed text also yields an
// empty list.
std::vector<std::string> string_list(std::string_view text) {
    std::vector<std::string> out;
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return out;
    for (const json& element : parsed) {
        if (!element.is_string()) return {};
        out.push_back(element.get<std::string>());
    }
    return out;
}

// Unlike `string_list`, this skips a malformed element and keeps the rest: an entry that is no
// object, or whose "fact" is missing or not a string, costs only itself.
std::vector<std::string> explaining_free_facts(std::string_view facts_json) {
    std::vector<std::string> out;
    auto parsed = json::parse(facts_json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return out;
    for (const json& element : parsed) {
        if (!element.is_object()) continue;
        auto fact = element.find("fact");
        if (fact == element.end() || !fact->is_string()) continue;
        const std::string& text = fact->get_ref<const std::string&>();
        if (!receipt::is_explaining_fact(text)) out.push_back(text);
    }
    return out;
}

void scrub(std::string& text) { text = packet_text(text); }

}  // namespace

std::string shadow_turn_id(std::string_view receipt_id, std::int64_t unix_ms) {
    return fmt::format("shadow-{}-{}", receipt_id, unix_ms);
}

// The first failed read ends the gathering, so a partly filled input is never returned. Intents
// and commits are looked up by the receipt's task, not by the receipt itself.
Result<ShadowInput> gather_shadow_input(db::Connection& connection, const q::TicketReceipt& receipt, std::string turn_id) {
    auto task = q::get_task_row(connection, receipt.task_id);
    if (!task) return fail(std::move(task.error()));
    auto intents = q::list_work_intents_for_task(connection, receipt.task_id);
    if (!intents) return fail(std::move(intents.error()));
    auto commits = commit_messages_for_task(connection, receipt.task_id);
    if (!commits) return fail(std::move(commits.error()));

    ShadowInput input;
    input.turn_id = std::move(turn_id);
    input.receipt_id = receipt.id;
    input.ticket = receipt::TicketEntry{task->name, task->spec, task->acceptance_criteria, task->constraints};
    input.intents.reserve(intents->size());
    for (q::WorkIntent& intent : *intents) input.intents.push_back(std::move(intent.intent_text));
    input.commits = std::move(*commits);
    input.facts = explaining_free_facts(receipt.facts_json);
    return input;
}

std::vector<receipt::ShadowTouched> touched_with_explanations(const q::TicketReceipt& receipt) {
    std::map<std::string, std::string, std::less<>> category_of;
    auto explained = json::parse(receipt.explained_json, nullptr, false);
    if (!explained.is_discarded() && explained.is_object()) {
        for (std::string_view category : kCategories) {
            auto list = explained.find(category);
            if (list == explained.end() || !list->is_array()) continue;
            for (const json& path : *list) {
                // `try_emplace` keeps the first insertion, and the categories are walked in
                // `kCategories` order: a path listed under both "claimed" and "hubs" stays
                // "claimed", whatever the key order in the JSON.
                if (path.is_string()) category_of.try_emplace(path.get<std::string>(), category);
            }
        }
    }
    std::vector<receipt::ShadowTouched> out;
    for (std::string& path : string_list(receipt.touched_json)) {
        receipt::ShadowTouched entry{std::move(path), std::nullopt};
        // The lookup uses `entry.path` because `path` was moved from just above. A path found in
        // no category keeps an empty `explained_by`, which the cap reads as unexplained.
        if (auto found = category_of.find(entry.path); found != category_of.end()) entry.explained_by = found->second;
        out.push_back(std::move(entry));
    }
    return out;
}

std::pair<std::vector<receipt::ShadowTouched>, std::optional<std::string>> cap_touched_list(
    std::vector<receipt::ShadowTouched> touched) {
    // Taken before the resize, since the note reports the full length.
    const std::size_t total = touched.size();
    if (total <= kShadowTouchedCap) return {std::move(touched), std::nullopt};
    // The partition must be stable and come before the cut. With 450 entries of which 30 are
    // unexplained, those 30 move to the front and the first 370 explained ones follow; the last 80
    // explained ones are dropped.
    std::ranges::stable_partition(touched, [](const receipt::ShadowTouched& entry) { return !entry.explained_by; });
    touched.resize(kShadowTouchedCap);
    return {std::move(touched),
            fmt::format("touched list truncated: {} of {} files sent, unexplained first", kShadowTouchedCap, total)};
}

// Withheld paths leave before the cap, so they use up no slot and are not in the truncation note's
// total. With 410 touched files of which 5 are withheld, 405 are kept and 400 sent; the facts gain
// "5 touched files withheld by upload hygiene" and then the note saying 400 of 405.
void attach_touched(ShadowInput& input, const q::TicketReceipt& receipt) {
    std::vector<receipt::ShadowTouched> kept;
    std::size_t withheld = 0;
    for (receipt::ShadowTouched& entry : touched_with_explanations(receipt)) {
        auto cleaned = redaction::clean_rel_path(entry.path);
        // The sensitivity test runs on the cleaned path, before `packet_path` rewrites it, so its
        // verdict does not depend on the packet's form.
        if (!cleaned || redaction::is_sensitive_upload_path(*cleaned)) {
            ++withheld;
            continue;
        }
        entry.path = packet_path(*cleaned);
        kept.push_back(std::move(entry));
    }
    auto [capped, note] = cap_touched_list(std::move(kept));
    input.touched = std::move(capped);
    if (withheld > 0) input.facts.push_back(fmt::format("{} touched files withheld by upload hygiene", withheld));
    if (note) input.facts.push_back(std::move(*note));
}

// Covers the ticket's four texts, intents, commits and facts. A text field added to the packet
// needs its own line here, or it goes out unscrubbed.
void scrub_shadow_input(ShadowInput& input) {
    scrub(input.ticket.name);
    scrub(input.ticket.spec);
    scrub(input.ticket.acceptance_criteria);
    scrub(input.ticket.constraints);
    for (std::string& text : input.intents) scrub(text);
    for (std::string& text : input.commits) scrub(text);
    for (std::string& text : input.facts) scrub(text);
}

Result<std::optional<ShadowInput>> shadow_input_for(const std::shared_ptr<db::DbMutex>& db, std::string_view receipt_id,
                                                    std::int64_t unix_ms, const char* lock_label) {
    // Both live outside the locked block because the steps after it still need them; the guard
    // ends with the block.
    std::optional<q::TicketReceipt> receipt;
    ShadowInput input;
    {
        auto guard = db::lock_db(db, lock_label);
        if (!guard) return fail(std::move(guard.error()));
        auto found = q::find_receipt(**guard, receipt_id);
        if (!found) return fail(std::move(found.error()));
        // A missing receipt is a success holding no value, so callers must tell it apart from an
        // error.
        if (!*found) return std::optional<ShadowInput>{};
        receipt = std::move(*found);
        auto gathered = gather_shadow_input(**guard, *receipt, shadow_turn_id(receipt->id, unix_ms));
        if (!gathered) return fail(std::move(gathered.error()));
        input = std::move(*gathered);
    }
    attach_touched(input, *receipt);
    scrub_shadow_input(input);
    return std::optional<ShadowInput>{std::move(input)};
}

}  // namespace kestrune::services::judgement
