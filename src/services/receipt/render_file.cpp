/*
 * Checks a certificate, turns it into one `task_report` row and applies that row as a create
 * operation on the caller's connections. Control runs straight through: check, new id, row,
 * operation, apply. The first step that fails returns its error and skips the rest, so the id
 * reaches the caller only after the apply has succeeded.
 */
#include "services/receipt/render_file.hpp"

#include <nlohmann/json.hpp>

#include "db/row_id.hpp"
#include "sync/apply_notify.hpp"
#include "sync/op_builders.hpp"
#include "util/text.hpp"

namespace kestrune::services::receipt {

namespace {

std::string trimmed(std::string_view text) { return std::string(util::text::trim_unicode(text)); }

}  // namespace

Result<std::string> file_receipt_report(const ReceiptWriteContext& context, std::string_view project_id,
                                        std::string_view task_id, const task_reports::Certificate& certificate) {
    if (auto valid = task_reports::validate_certificate(certificate); !valid) return fail(valid.error());
    auto id = db::new_row_id(context.main);
    if (!id) return fail(id.error());
    nlohmann::json row = nlohmann::json::object();
    row["id"] = *id;
    row["task_id"] = task_id;
    row["agent_session_hint"] = task_reports::kReceiptSessionHint;
    row["definitions"] = trimmed(certificate.definitions);
    row["premises"] = trimmed(certificate.premises);
    row["analysis"] = trimmed(certificate.analysis);
    // Absent, empty and blank text all end up as null: "  " trims to an empty string, which is
    // stored as null instead of as text.
    const std::string edge_cases = certificate.edge_cases ? trimmed(*certificate.edge_cases) : std::string();
    row["edge_cases"] = edge_cases.empty() ? nlohmann::json(nullptr) : nlohmann::json(edge_cases);
    row["counterexample"] = trimmed(certificate.counterexample);
    row["formal_conclusion"] = trimmed(certificate.formal_conclusion);
    row["answer"] = certificate.answer;
    auto op = sync::build_create_op(context.main, project_id, "task_report", std::move(row), kReceiptReportActor,
                                    kReceiptReportDetail);
    if (!op) return fail(op.error());
    const sync::ApplyContext apply{context.data_dir, context.main, context.version_db};
    if (auto applied = sync::apply_and_notify(apply, *op, context.events); !applied) return fail(applied.error());
    // The row holds its own copy of the id, so the original can be moved out here.
    return std::move(*id);
}

}  // namespace kestrune::services::receipt
