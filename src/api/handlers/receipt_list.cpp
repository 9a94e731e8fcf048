/*
 * Answers with a project's receipts in one selection. The flags of the query are first turned into
 * that selection, and only then is the database asked, so a refused combination of flags costs no
 * read.
 */
#include "api/handlers/receipt_list.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/board/receipt_list.hpp"
#include "services/receipt/receipt_view.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace board = services::board;

constexpr Operation kList{"kestrune_lib::api::handlers::receipt", "list_receipts", "receipt::list_receipts"};

// The flags are optional so that an absent one differs from one sent as false: `quiet=false`
// arrives as a set value holding false, which the selection step can refuse. `query_members` ties
// each query name to its field, so a new field needs an entry there as well.
struct ListReceiptsQuery {
    static constexpr std::string_view kRecordName = "ListReceiptsQuery";
    std::string project_id;
    std::optional<bool> awaiting;
    std::optional<bool> no_evidence;
    std::optional<bool> quiet;
    std::vector<QueryMember> query_members() {
        return {query_required("project_id", project_id), query_optional("awaiting", awaiting),
                query_optional("no_evidence", no_evidence), query_optional("quiet", quiet)};
    }
};

}  // namespace

Endpoint list_receipts_endpoint() {
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<ListReceiptsQuery>(request);
        request.span->record({"project_id", truncate_for_log(query.project_id)});
        auto selection =
            into_api(board::choose_receipt_selection({query.awaiting, query.no_evidence, query.quiet}));
        if (!selection) return api_fail(std::move(selection.error()));
        auto views = into_api(board::list_receipts(request.state->db, query.project_id, *selection));
        if (!views) return api_fail(std::move(views.error()));
        util::json::Writer writer;
        writer.begin_object();
        writer.key("receipts");
        writer.begin_array();
        // The views keep the order the service returned; when nothing matches, the loop writes
        // nothing and the answer is {"receipts":[]}.
        for (const auto& view : *views) services::receipt::write_receipt_view(writer, view);
        writer.end_array();
        writer.end_object();
        return JsonBody::from(std::move(writer));
    }, with_query<ListReceiptsQuery>());
}

}  // namespace kestrune::api::handlers
