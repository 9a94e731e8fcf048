#include "services/policy/justification_facts.hpp"

#include <nlohmann/json.hpp>

#include "db/queries/policy_ledger.hpp"
#include "util/json/reader.hpp"

namespace kestrune::services::policy {
namespace {

constexpr std::string_view kDeniedOwnWriteCode = "agent_denied_own_write";
constexpr std::string_view kAgentDeniedFact = "agent denied a file it wrote";
constexpr std::string_view kReattributedFact = "file reattributed to another ticket";

bool member_is(const nlohmann::json& entry, const char* name, std::string_view value) {
    const auto it = entry.find(name);
    return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

nlohmann::ordered_json fact_of(std::string_view text, nlohmann::ordered_json evidence) {
    nlohmann::ordered_json fact = nlohmann::ordered_json::object();
    fact["fact"] = std::string(text);
    fact["evidence"] = std::move(evidence);
    return fact;
}

// At most one fact for one justified file: a denial of a write the ledger shows, or a move to
// another ticket.
std::optional<nlohmann::ordered_json> justified_file_fact(const std::string& path, const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    if (member_is(entry, "answer", "not_mine") && member_is(entry, "fact", kDeniedOwnWriteCode)) {
        return fact_of(kAgentDeniedFact, nlohmann::ordered_json::array({path}));
    }
    const auto task = entry.find("task_id");
    if (member_is(entry, "answer", "reattribute") && task != entry.end() && task->is_string()) {
        return fact_of(kReattributedFact, nlohmann::ordered_json::array({path, task->get<std::string>()}));
    }
    return std::nullopt;
}

}  // namespace

Result<std::vector<nlohmann::ordered_json>> justification_facts(db::Connection& connection,
                                                                std::string_view receipt_id) {
    auto stored = db::queries::ledger_justification_json(connection, receipt_id);
    if (!stored) return fail(stored.error());
    std::vector<nlohmann::ordered_json> facts;
    if (!*stored) return facts;
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;
    const auto record = util::json::parse(**stored, options);
    if (!record || !record->is_object()) return facts;  // an unreadable justification adds nothing
    const auto justification = record->find("justification");
    if (justification == record->end() || !justification->is_object()) return facts;
    const auto files = justification->find("files");
    if (files == justification->end() || !files->is_object()) return facts;
    // The tree keeps members sorted by key: the files come in path order.
    for (const auto& [path, entry] : files->items()) {
        if (auto fact = justified_file_fact(path, entry)) facts.push_back(std::move(*fact));
    }
    return facts;
}

}  // namespace kestrune::services::policy
