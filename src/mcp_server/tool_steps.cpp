// The tools that take more than one step: answers composed from several routes, or from one route
// read in a shape the agent instructions promise (offset paging, the commit trailer line).
#include <future>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp_server/command_words.hpp"
#include "mcp_server/tool_table.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::mcp_server {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kTicketTrailer = "Kestrune-Ticket";
constexpr std::int64_t kDecisionPageSize = 50;
// The decision route's largest page; a skip or a full read walks pages of this size.
constexpr std::int64_t kRouteMaxPage = 500;
// Pages read at most for one answer: 100,000 decisions, far beyond any project, so that a route
// that kept answering has_more cannot hold a call forever.
constexpr int kMaxPagesRead = 200;
constexpr std::size_t kDecisionLineChars = 200;
constexpr std::chrono::milliseconds kDefaultWatch{2000};

std::expected<Json, ToolFailure> read_json(const RouteAnswer& answer) {
    auto value = util::json::parse_ordered(answer.body);
    if (!value) {
        return std::unexpected(ToolFailure{std::string(failure_code::kInternal),
                                           "the Kestrune app answered something that is not JSON: " + value.error().message});
    }
    return std::move(*value);
}

std::expected<Json, ToolFailure> read_route(const ToolContext& context, const RouteSpec& route) {
    auto answer = call_route(context, route);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return read_json(*answer);
}

ToolOutcome answer(const Json& value) { return ToolOutcome::success(util::json::write(value)); }

std::string first_line(const std::string& text) {
    return util::text::truncate_chars(std::string_view(text).substr(0, text.find('\n')), kDecisionLineChars);
}

// One decision as the short list shows it.
Json decision_line(const Json& decision) {
    Json line = Json::object();
    for (std::string_view key : {"id", "created_at", "made_by", "task_id"}) {
        if (auto found = decision.find(key); found != decision.end()) line[std::string(key)] = *found;
    }
    if (auto text = decision.find("decision"); text != decision.end() && text->is_string()) {
        line["decision"] = first_line(text->get<std::string>());
    }
    return line;
}

// Walks the decision route's pages newest first (its own limit/after paging), handing every
// decision to `visit` until `visit` answers false or the list ends. True when decisions remain
// after the last one visited.
std::expected<bool, ToolFailure> walk_decisions(const ToolContext& context, std::int64_t page_size,
                                                const std::function<bool(const Json&)>& visit) {
    std::optional<std::string> cursor;
    for (int page = 0; page < kMaxPagesRead; ++page) {
        std::vector<QueryMember> query{{"limit", std::to_string(page_size)}};
        if (cursor) query.emplace_back("after", *cursor);
        auto reply = context.routes.call("GET", "/project/decisions", query);
        if (!reply) return std::unexpected(transport_failure(reply.error()));
        if (!reply->ok()) return std::unexpected(route_failure(*reply));
        auto body = read_json(*reply);
        if (!body) return std::unexpected(std::move(body.error()));
        const Json& data = (*body)["data"];
        const bool has_more = (*body)["has_more"] == true;
        const Json& next = (*body)["next_cursor"];
        if (!data.is_array()) return false;
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (!visit(data[i])) return i + 1 < data.size() || has_more;
        }
        if (!has_more || !next.is_string() || data.empty()) return false;
        cursor = next.get<std::string>();
    }
    return false;
}

std::int64_t integer_argument(const ToolContext& context, std::string_view name, std::int64_t fallback) {
    const nlohmann::json* value = context.argument(name);
    return value ? value->get<std::int64_t>() : fallback;
}

bool flag_argument(const ToolContext& context, std::string_view name) {
    const nlohmann::json* value = context.argument(name);
    return value && value->get<bool>();
}

// The items of a decision's `forbids` (the JSON text of an array of strings); none when it is not one.
std::vector<std::string> forbidden_items(const Json& decision) {
    std::vector<std::string> items;
    const auto forbids = decision.find("forbids");
    if (forbids == decision.end() || !forbids->is_string()) return items;
    auto list = util::json::parse(forbids->get<std::string>());
    if (!list || !list->is_array()) return items;
    for (const auto& item : *list) {
        if (item.is_string()) items.push_back(item.get<std::string>());
    }
    return items;
}

// The project's `constraints` member holds JSON text (a list of texts or objects); anything else
// is shown as the text it is.
Json constraints_of(const Json& project) {
    const auto constraints = project.find("constraints");
    if (constraints == project.end() || !constraints->is_string()) return Json::array();
    auto parsed = util::json::parse_ordered(constraints->get<std::string>());
    if (parsed && parsed->is_array()) return std::move(*parsed);
    return Json::array({constraints->get<std::string>()});
}

}  // namespace

ToolOutcome run_get_project_context(const ToolContext& context) {
    auto project = read_route(context, {"GET", "/project"});
    if (!project) return ToolOutcome::failed(std::move(project.error()));
    Json result = Json::object();
    result["project"] = std::move(*project);
    // The active ticket is the bearer's own project's: a related project's is not for this agent.
    if (!context.routes.related_project()) {
        auto ticket = read_route(context, {"GET", "/project/active-ticket"});
        if (!ticket) return ToolOutcome::failed(std::move(ticket.error()));
        result["active_ticket"] = (*ticket)["task"];
    } else {
        result["active_ticket"] = nullptr;
    }
    return answer(result);
}

ToolOutcome run_get_active_ticket(const ToolContext& context) {
    auto ticket = read_route(context, {"GET", "/project/active-ticket"});
    if (!ticket) return ToolOutcome::failed(std::move(ticket.error()));
    Json result = Json::object();
    const Json& task = (*ticket)["task"];
    result["task"] = task;
    if (task.is_object() && task.contains("id") && task["id"].is_string()) {
        result["ticket_line"] = fmt::format("{}: {}", kTicketTrailer, task["id"].get<std::string>());
        result["instruction"] = "End the message of every commit made for this ticket with ticket_line, on a line of its own.";
    } else {
        result["ticket_line"] = nullptr;
        result["instruction"] = "No ticket is active: set one with kestrune_set_active_ticket before committing work for it.";
    }
    return answer(result);
}

ToolOutcome run_list_decisions(const ToolContext& context) {
    const bool full = flag_argument(context, "full");
    const std::int64_t offset = integer_argument(context, "offset", 0);
    const std::int64_t limit = integer_argument(context, "limit", kDecisionPageSize);
    // The route pages by cursor; an offset is reached by reading the decisions before it, in pages
    // as large as the route allows, stopping at the last one this page needs.
    const std::int64_t wanted = offset + limit;
    const std::int64_t page_size = std::min(kRouteMaxPage, std::max<std::int64_t>(wanted, 1));
    Json decisions = Json::array();
    std::int64_t index = 0;
    auto more = walk_decisions(context, page_size, [&](const Json& decision) {
        if (index >= offset) decisions.push_back(full ? decision : decision_line(decision));
        ++index;
        return index < wanted;
    });
    if (!more) return ToolOutcome::failed(std::move(more.error()));
    Json result = Json::object();
    result["decisions"] = std::move(decisions);
    result["offset"] = offset;
    result["next_offset"] = *more && index >= wanted ? Json(wanted) : Json(nullptr);
    result["full"] = full;
    return answer(result);
}

ToolOutcome run_check_constraint(const ToolContext& context) {
    const std::string command = context.argument("command")->get<std::string>();
    auto project = read_route(context, {"GET", "/project"});
    if (!project) return ToolOutcome::failed(std::move(project.error()));
    Json hits = Json::array();
    auto walked = walk_decisions(context, kRouteMaxPage, [&](const Json& decision) {
        Json matched = Json::array();
        Json matches = Json::array();
        for (const auto& item : forbidden_items(decision)) {
            auto found = forbidden_item_hit(command, item);
            if (!found) continue;
            matched.push_back(item);
            // Which part of the command ran the forbidden item, and by which of its words.
            matches.push_back(Json{{"item", item}, {"unit", std::move(found->unit)}, {"words", std::move(found->words)}});
        }
        if (!matched.empty()) {
            Json hit = Json::object();
            for (std::string_view key : {"id", "decision", "rationale"}) {
                if (auto found = decision.find(key); found != decision.end()) hit[std::string(key)] = *found;
            }
            hit["forbidden_items_hit"] = std::move(matched);
            hit["matches"] = std::move(matches);
            hits.push_back(std::move(hit));
        }
        return true;
    });
    if (!walked) return ToolOutcome::failed(std::move(walked.error()));
    Json result = Json::object();
    // Which command this answers, not the command again: it may be a long script.
    result["command"] = util::text::quoted_value(command);
    result["forbidden"] = !hits.empty();
    result["decisions_hit"] = std::move(hits);
    result["constraints"] = constraints_of(*project);
    result["non_goals"] = project->contains("non_goals") ? (*project)["non_goals"] : Json(nullptr);
    return answer(result);
}

ToolOutcome run_declare_intent(const ToolContext& context) {
    auto intent = read_route(context, {"POST", "/work-intent", {}, {"intent_text", "task_id", "agent_session_hint", "cwd"}});
    if (!intent) return ToolOutcome::failed(std::move(intent.error()));
    Json result = Json::object();
    result["intent"] = std::move(*intent);
    const RouteSpec pointers{"GET", "/context-pointers",
                             {{"intent_text", "scope"}, "map_kind", "map_scope_level", "include_hidden"}, {},
                             RouteSpec::ProjectId::Query};
    auto map = read_route(context, pointers);
    if (!map) {
        // The intent is recorded either way; a retry would declare it twice.
        result["map_error"] = map.error().message;
        ToolOutcome outcome = answer(result);
        outcome.failure = std::move(map.error());
        return outcome;
    }
    for (auto& [key, value] : map->items()) result[key] = std::move(value);
    return answer(result);
}

namespace {

// The "delta" events of a topology event stream read for `waited`.
ToolOutcome topology_deltas(const Result<RouteAnswer>& heard, std::chrono::milliseconds waited) {
    if (!heard) return ToolOutcome::failed(transport_failure(heard.error()));
    if (!heard->ok()) return ToolOutcome::failed(route_failure(*heard));
    // Server-sent events: keep the data of each "delta" event, skip the keep-alive comments.
    Json deltas = Json::array();
    std::string event;
    std::string data;
    const auto flush = [&] {
        if (!data.empty() && (event.empty() || event == "delta")) {
            auto value = util::json::parse_ordered(data);
            deltas.push_back(value ? std::move(*value) : Json(data));
        }
        event.clear();
        data.clear();
    };
    std::string_view rest = heard->body;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            flush();
        } else if (line.starts_with("event:")) {
            event = util::text::trim_ascii(line.substr(6));
        } else if (line.starts_with("data:")) {
            if (!data.empty()) data += '\n';
            data += util::text::trim_ascii(line.substr(5));
        }
    }
    Json result = Json::object();
    result["waited_ms"] = waited.count();
    result["deltas"] = std::move(deltas);
    return answer(result);
}

}  // namespace

// The wait is the program's to keep: the stream is read by the process's timed reads, so a call
// that listens for 30 s holds none of the tool threads meanwhile.
void start_watch_topology(const ToolContext& context, ToolDone done) {
    const auto wait = std::chrono::milliseconds(integer_argument(context, "wait_ms", kDefaultWatch.count()));
    context.routes.listen_later("/project/topology/events", wait, [wait, done = std::move(done)](Result<RouteAnswer> heard) {
        done(topology_deltas(heard, wait));
    });
}

std::function<ToolOutcome(const ToolContext&)> waiting_for(std::function<void(const ToolContext&, ToolDone)> start) {
    return [start = std::move(start)](const ToolContext& context) {
        std::promise<ToolOutcome> outcome;
        auto later = outcome.get_future();
        start(context, [&outcome](ToolOutcome now) { outcome.set_value(std::move(now)); });
        return later.get();
    };
}

}  // namespace kestrune::mcp_server
