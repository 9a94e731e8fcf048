#include "api/records/plan_responses.hpp"

#include "util/json/page.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const PlanPage& page) {
    util::json::write_page(writer, page.data, page.next_cursor, page.has_more,
                           [](util::json::Writer& w, const EmbeddedJson& element) { write_json(w, element); });
}

void write_json(util::json::Writer& writer, const TaskReportList& list) {
    write_list(writer.begin_object().key("reports"), list.reports).end_object();
}

void write_json(util::json::Writer& writer, const TaskCommentList& list) {
    write_list(writer.begin_object().key("comments"), list.comments).end_object();
}

void write_json(util::json::Writer& writer, const ReceiptList& list) {
    write_list(writer.begin_object().key("receipts"), list.receipts).end_object();
}

void write_json(util::json::Writer& writer, const ActiveTicketView& view) {
    write_optional(writer.begin_object().key("task"), view.task).end_object();
}

}  // namespace kestrune::api::records
