// The flags view of a task as a JSON tree. The flag-answer operation places the tree in its
// answer ("flags", beside "created_task_id") and the flags answer writes it as its body; both
// then hand it to the exact writer. Objects keep the insertion order below, every member is
// present, absent options are null, and a flagged path's non-finite score is null.
//
// Texts are the view builder's: flag actions ("keep", "move_existing", "move_new",
// "send_back"), move sources and states, and times are written as the view holds them; what the
// flags and the reason mean is the builder's too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::api::records {

struct FlaggedPath {
    std::string path;
    double p = 0.0;
};

struct FlagAnswer {
    std::string action;
    std::optional<std::string> to_task_id;
    std::optional<std::string> to_task_name;
    std::string at;
};

struct PendingMove {
    std::string id;
    std::string receipt_id;
    std::string path;
    std::string from_task_id;
    std::string to_task_id;
    std::string source;  // "user", "same_blob" or "agent_justify"
    std::string status;  // "pending", "confirmed" or "dismissed"
    std::string created_at;
    std::optional<std::string> decided_at;
    std::optional<std::string> to_task_name;
};

struct FlagItem {
    std::string label_key;
    std::string hash;
    std::string group;
    std::vector<std::string> paths;
    std::vector<FlaggedPath> flagged;
    std::string provenance_class;
    std::optional<std::string> justification;
    std::optional<FlagAnswer> answer;  // the latest answer; none while unanswered
    bool still_there = false;
    std::vector<PendingMove> moves;
};

struct TicketAnswer {
    std::string action;
    std::string at;
};

struct WholeTicketAnswer {
    std::optional<TicketAnswer> answer;
    bool applicable = false;
    std::optional<std::string> reason;
    bool can_send_back = false;
};

// A task without a receipt has a view with no receipt, no groups and no earlier actions.
struct TaskFlagsView {
    std::optional<std::string> receipt_id;
    bool awaiting = false;
    std::optional<std::string> verdict;
    std::vector<FlagItem> groups;
    std::vector<std::string> earlier_actions;
    WholeTicketAnswer whole;
};

// The whole view: receipt_id, awaiting, verdict, groups, earlier_actions, whole.
nlohmann::ordered_json task_flags_view_to_json(const TaskFlagsView& view);

// Member writers: each appends its member to `object` (a JSON object).
void json_tree_field_earlier_actions(nlohmann::ordered_json& object, const std::vector<std::string>& actions);
void json_tree_field_whole(nlohmann::ordered_json& object, const WholeTicketAnswer& whole);

}  // namespace kestrune::api::records
