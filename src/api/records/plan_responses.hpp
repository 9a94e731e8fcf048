// The answers of the planning list and lookup routes: pages of hooks, phases and decisions, a
// task's reports and comments, receipts, and a project's active ticket. Every planning record
// inside is embedded in its own JSON form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/records/response_values.hpp"

namespace kestrune::api::records {

// A page of hooks, phases or decisions in the shared list-page shape.
struct PlanPage {
    std::vector<EmbeddedJson> data;
    std::optional<std::string> next_cursor;  // none on the last page
    bool has_more = false;
};

struct TaskReportList {
    std::vector<EmbeddedJson> reports;
};

struct TaskCommentList {
    std::vector<EmbeddedJson> comments;
};

struct ReceiptList {
    std::vector<EmbeddedJson> receipts;  // receipt views
};

struct ActiveTicketView {
    std::optional<EmbeddedJson> task;  // none when the project has no active ticket
};

void write_json(util::json::Writer& writer, const PlanPage& page);
void write_json(util::json::Writer& writer, const TaskReportList& list);
void write_json(util::json::Writer& writer, const TaskCommentList& list);
void write_json(util::json::Writer& writer, const ReceiptList& list);
void write_json(util::json::Writer& writer, const ActiveTicketView& view);

}  // namespace kestrune::api::records
