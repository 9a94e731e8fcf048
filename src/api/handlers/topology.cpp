/*
 * Answers questions about a project's topology graph, queues its rebuild and streams its changes.
 * Each of the six operations is written once as a function of an Operation and a Scope, and the
 * twelve public functions only pair them; the scope decides where the project id comes from and
 * what the frame demands. Reads go through the topology layer under the operation's label. The
 * full listing and the event feed outlive their handler: the first is written by a thread that
 * shares the stream with the response, the second is polled from a subscription.
 */
#include "api/handlers/topology.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/records/topology_records.hpp"
#include "api/records/topology_responses.hpp"
#include "api/request_log.hpp"
#include "api/sse_stream.hpp"
#include "api/stream_budget.hpp"
#include "api/ui_capability.hpp"
#include "app/app_state.hpp"
#include "context_engine/topology/topology_event.hpp"
#include "context_engine/topology/topology_reads.hpp"
#include "core/thread.hpp"
#include "logging/log.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace topo = context_engine::topology;

constexpr const char* kTarget = "kestrune_lib::api::handlers::topology";
// The handlers built below hold these by reference, so an Operation must have static lifetime; a
// temporary passed to list_endpoint or its siblings would dangle by the time a request came.
constexpr Operation kList{kTarget, "list_topology", "topology::list_topology"};
constexpr Operation kNode{kTarget, "get_topology_node", "topology::get_topology_node"};
constexpr Operation kSummary{kTarget, "get_topology_summary", "topology::get_topology_summary"};
constexpr Operation kRuns{kTarget, "list_topology_runs", "topology::list_topology_runs"};
constexpr Operation kRebuild{kTarget, "post_topology_rebuild", "topology::post_topology_rebuild"};
constexpr Operation kEvents{kTarget, "topology_events", "topology::topology_events"};
constexpr Operation kListMcp{kTarget, "list_topology_mcp", "topology::list_topology_mcp"};
constexpr Operation kNodeMcp{kTarget, "get_topology_node_mcp", "topology::get_topology_node_mcp"};
constexpr Operation kSummaryMcp{kTarget, "get_topology_summary_mcp", "topology::get_topology_summary_mcp"};
constexpr Operation kRunsMcp{kTarget, "list_topology_runs_mcp", "topology::list_topology_runs_mcp"};
constexpr Operation kRebuildMcp{kTarget, "post_topology_rebuild_mcp", "topology::post_topology_rebuild_mcp"};
constexpr Operation kEventsMcp{kTarget, "topology_events_mcp", "topology::topology_events_mcp"};

// Where a route finds its project: the path on the internal set, the token's scope on the MCP set.
enum class Scope { Path, Token };

std::string project_of(Request& request, Scope scope) {
    // A missing parameter gives an empty project id, not a failure. Only the token's project is
    // recorded here; on the path routes frame_for names the parameter to the frame instead.
    if (scope == Scope::Path) return std::string(request.param("project_id").value_or(""));
    std::string project_id = project_scope(request).project_id;
    request.span->record({"project_id", truncate_for_log(project_id)});
    return project_id;
}

// Whose stream this is, for the bound on streams per caller: the project's token on the MCP set;
// on the internal set the page (which holds the UI capability) apart from every other holder of
// the local token, so that an agent's streams never push out the page's.
std::string stream_caller(const Request& request, Scope scope, const std::string& project_id) {
    // The prefix keeps each project's streams in a group of their own, apart from the page's and
    // from "local-token".
    if (scope == Scope::Token) return "project-token:" + project_id;
    return has_ui_capability(request) ? std::string(kPageStreamCaller) : "local-token";
}

FrameOptions frame_for(Scope scope, std::vector<std::string> span_params) {
    // For the node route this gives {"project_id", "node_id"} on the path set and {"node_id"} on
    // the token set, whose paths have no project parameter.
    if (scope == Scope::Path) span_params.insert(span_params.begin(), "project_id");
    FrameOptions options{std::move(span_params)};
    // The token set must go through with_project_scope: project_of reads the scope that this
    // option asks for.
    return scope == Scope::Token ? with_project_scope(std::move(options)) : options;
}

void write_edges(util::json::Writer& writer, const std::vector<db::queries::TopologyEdge>& edges) {
    writer.begin_array();
    for (const auto& edge : edges) records::serialize_topology_edge(writer, edge);
    writer.end_array();
}

// An empty optional stands for a project without a run and is passed on as such.
std::optional<records::EmbeddedJson> embed_run(const std::optional<db::queries::TopologyRun>& run) {
    if (!run) return std::nullopt;
    return records::embed_topology_run(*run);
}

// A listing is written in chunks of about this size, and its writer waits while this much is
// queued for a slow client: what the answer holds in memory stays bounded by the two.
constexpr std::size_t kListingChunkBytes = 64 * 1024;
// This is sixteen chunks of the size above.
constexpr std::size_t kListingQueuedBytes = 1024 * 1024;

// Gathers the listing's text into chunks for the stream; false once the client has gone.
class ListingChunks {
public:
    explicit ListingChunks(net::ResponseStream& stream) : stream_(stream) {}
    // The text is added first and the size tested afterwards, so a chunk can exceed 65536 bytes by
    // part of a row. With 65000 bytes pending, 500 more are merely kept and the answer is true
    // without a look at the stream; 600 more make 65600 and are sent. True therefore does not
    // prove that the client is still there.
    bool append(std::string_view text) {
        pending_.append(text);
        return pending_.size() < kListingChunkBytes || flush();
    }
    // With nothing pending no empty chunk is pushed; the result only tells whether the stream is
    // still open.
    bool flush() {
        if (pending_.empty()) return !stream_.is_closed();
        std::string chunk;
        // The swap leaves pending_ empty and ready for the next rows, whatever becomes of the
        // push.
        chunk.swap(pending_);
        return stream_.push_when_room(std::move(chunk), kListingQueuedBytes);
    }

private:
    // A reference only: the stream must outlive this object, which holds in write_listing, where
    // both end with the call.
    net::ResponseStream& stream_;
    std::string pending_;
};

// Each row gets a writer of its own, so only one row at a time is held as a separate text.
template <typename Record, typename Write>
std::string record_json(const Record& record, Write write) {
    util::json::Writer writer;
    write(writer, record);
    return writer.take();
}

// The same text `records::TopologyListing` writes, produced row by row: {"data":{"nodes":[…],
// "edges":[…]},"last_run":…}. A read failing part-way ends the body early, which leaves it
// unreadable as JSON: the status line had already gone out.
void write_listing(topo::TopologyGraphStream& graph, net::ResponseStream& stream, const std::string& project_id) {
    ListingChunks out(stream);
    bool open = out.append(R"({"data":{"nodes":[)");
    bool first = true;
    auto nodes = graph.nodes([&](const db::queries::TopologyNode& node) {
        // The comma goes before every row but the first, so rows A and B give `A,B` and an empty
        // graph gives `[]`. Once a push fails, `open` turns false and the row's result tells the
        // reader to stop.
        open = (first || out.append(",")) && out.append(record_json(node, records::serialize_topology_node));
        first = false;
        return open;
    });
    if (nodes && open) {
        // The nodes array is closed only after a complete read with the client still there;
        // `first` starts again so that the first edge gets no comma.
        open = out.append(R"(],"edges":[)");
        first = true;
    }
    auto edges = nodes && open ? graph.edges([&](const db::queries::TopologyEdge& edge) {
        open = (first || out.append(",")) && out.append(record_json(edge, records::serialize_topology_edge));
        first = false;
        return open;
    })
                               : Result<void>{};
    // If the nodes failed, the edges were never read and hold an empty success, so the error has
    // to be taken from the nodes.
    const Result<void>& read = nodes ? edges : nodes;
    if (!read) {
        logging::error(kTarget, "topology listing read failed part-way; the answer was cut short",
                       {{"project_id", project_id}, {"error", read.error().to_string()}});
    } else if (open) {
        const auto& run = graph.last_run();
        // The chain stops at the first refused push. The last flush is needed because the tail is
        // nearly always shorter than a chunk and would otherwise stay in pending_.
        out.append(R"(]},"last_run":)") &&
            out.append(run ? record_json(*run, records::serialize_topology_run) : std::string("null")) &&
            out.append("}") && out.flush();
    }
    // Reached on every path, after a failed read or a lost client too; without it the response
    // would have no end.
    stream.close();
}

// Streamed from a snapshot by a thread of its own, so that neither the lock nor the answer's memory
// grows with the graph; an in-memory database is read whole under the lock.
Endpoint list_endpoint(const Operation& op, Scope scope) {
    return handle_response(op, [&op, scope](Request& request) -> ApiResult<Response> {
        const std::string project_id = project_of(request, scope);
        // Opening happens on the request's own thread, so a failure here can still be answered
        // with an error status. Later ones cannot.
        auto opened = into_api(topo::TopologyGraphStream::open(request.state->db, op.label, project_id));
        if (!opened) return api_fail(std::move(opened.error()));
        // No error but no stream either: the graph is read in one piece and answered with an
        // ordinary body.
        if (!*opened) {
            auto graph = into_api(topo::read_topology_graph(request.state->db, op.label, project_id));
            if (!graph) return api_fail(std::move(graph.error()));
            records::TopologyListing listing{{records::embed_topology_nodes(graph->nodes),
                                              records::embed_topology_edges(graph->edges)},
                                             embed_run(graph->last_run)};
            return Response::json(200, records::to_json(listing));
        }
        // Stream and graph are shared because the handler returns while the thread is still
        // writing. The thread's copies keep both alive, and project_id is copied for the same
        // reason.
        auto stream = std::make_shared<net::ResponseStream>();
        auto graph = std::make_shared<topo::TopologyGraphStream>(std::move(**opened));
        auto started = core::spawn_detached_thread("kestrune-topo-list", core::default_thread_stack_bytes(),
                                                   [graph, stream, project_id] { write_listing(*graph, *stream, project_id); });
        // Without a thread nobody would ever fill or close the stream, so the request fails before
        // a response is built on it.
        if (!started) return api_fail(ApiError::internal(started.error().to_string()));
        Response response;
        response.http.status = 200;
        response.http.headers.set("content-type", "application/json");
        response.http.stream = std::move(stream);
        return response;
    }, frame_for(scope, {}));
}

Endpoint node_endpoint(const Operation& op, Scope scope) {
    return handle_json(op, [&op, scope](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id = project_of(request, scope);
        const std::string node_id(request.param("node_id").value_or(""));
        // The MCP answer adds the node's neighbours.
        auto read = into_api(
            topo::read_topology_node(request.state->db, op.label, project_id, node_id, scope == Scope::Token));
        if (!read) return api_fail(std::move(read.error()));
        util::json::Writer writer;
        // key() leaves the writer waiting for a value, so the very next call has to write exactly
        // one: the node here, an array for each list of edges.
        writer.begin_object().key("node");
        records::serialize_topology_node(writer, read->node);
        write_edges(writer.key("inbound"), read->inbound);
        write_edges(writer.key("outbound"), read->outbound);
        // The member is left out altogether when no neighbours were asked for, which differs from
        // an empty array, meaning that there are none.
        if (read->neighbors) {
            writer.key("neighbors").begin_array();
            for (const auto& neighbor : *read->neighbors) records::serialize_topology_node(writer, neighbor);
            writer.end_array();
        }
        writer.end_object();
        return JsonBody::from(std::move(writer));
    }, frame_for(scope, {"node_id"}));
}

Endpoint summary_endpoint(const Operation& op, Scope scope) {
    return handle_json(op, [&op, scope](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id = project_of(request, scope);
        auto read = into_api(topo::read_topology_summary(request.state->db, op.label, project_id));
        if (!read) return api_fail(std::move(read.error()));
        // The members are moved out of the read one by one. top_nodes_by_degree is left alone
        // here, so the loop below can still take its nodes, in the order they were read.
        records::TopologySummary summary{std::move(read->project_id), std::move(read->counts_by_kind),
                                         std::move(read->counts_by_extractor), {}, embed_run(read->last_run)};
        for (auto& node : read->top_nodes_by_degree) {
            summary.top_nodes_by_degree.push_back(
                {std::move(node.id), std::move(node.kind), std::move(node.name), node.degree});
        }
        return JsonBody::raw(records::to_json(summary));
    }, frame_for(scope, {}));
}

Endpoint runs_endpoint(const Operation& op, Scope scope) {
    return handle_json(op, [&op, scope](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id = project_of(request, scope);
        auto runs = into_api(topo::read_recent_topology_runs(request.state->db, op.label, project_id));
        if (!runs) return api_fail(std::move(runs.error()));
        util::json::Writer writer;
        // The runs come as a bare array in the order read, `[]` for a project without any.
        writer.begin_array();
        for (const auto& run : *runs) records::serialize_topology_run(writer, run);
        writer.end_array();
        return JsonBody::from(std::move(writer));
    }, frame_for(scope, {}));
}

Endpoint rebuild_endpoint(const Operation& op, Scope scope) {
    return handle_response(op, [&op, scope](Request& request) -> ApiResult<Response> {
        const std::string project_id = project_of(request, scope);
        // Without the channels there is nobody to hand the request to, so the answer is 503 before
        // the database is touched.
        if (!request.state->change_channels) {
            return api_fail(ApiError::service_unavailable("derive queue full: channel closed"));
        }
        auto queued = into_api(
            topo::request_topology_rebuild(request.state->db, op.label, *request.state->change_channels, project_id));
        if (!queued) return api_fail(std::move(queued.error()));
        // 202 says only that the rebuild is queued; its outcome shows later, in the runs or the
        // events.
        return Response::empty(202);
    }, frame_for(scope, {}));
}

// Turns the project's events into "delta" frames; other projects' events and the count of events
// a slow client missed are skipped without a word.
api::SseSource delta_source(std::shared_ptr<topo::TopologyEventReceiver> receiver, std::string project_id) {
    // The closure owns the subscription, which therefore lives as long as the source does. Each
    // call waits for at most one event.
    return [receiver = std::move(receiver), project_id = std::move(project_id)](std::chrono::milliseconds wait) {
        auto received = receiver->receive_until(std::chrono::steady_clock::now() + wait);
        if (auto* event = std::get_if<topo::TopologyEvent>(&received)) {
            // An event of another project ends this poll early as idle, before the wait is over;
            // the caller simply polls again.
            if (event->project_id != project_id) return SsePoll::idle();
            return SsePoll::of({"delta", topo::serialize_topology_event(*event)});
        }
        // Only a closed channel ends the stream. A timeout or missed events fall through to idle
        // and keep the client connected.
        if (auto* end = std::get_if<core::BroadcastEnd>(&received); end && *end == core::BroadcastEnd::Closed) {
            return SsePoll::end();
        }
        return SsePoll::idle();
    };
}

Endpoint events_endpoint(const Operation& op, Scope scope) {
    return handle_response(op, [scope](Request& request) -> ApiResult<Response> {
        const std::string project_id = project_of(request, scope);
        if (!request.state->topology_events) {
            return api_fail(ApiError::service_unavailable("topology events are not available"));
        }
        // Subscribed before the answer goes out: only events sent from now on are streamed.
        auto receiver = std::make_shared<topo::TopologyEventReceiver>(request.state->topology_events->subscribe());
        SseOptions options;
        options.thread_name = "kestrune-topo-sse";
        Response response;
        response.http = sse_response(delta_source(std::move(receiver), project_id), std::move(options));
        // Admission comes after sse_response because the budget needs the stream that it created.
        // The caller's name decides whose share the stream counts against.
        event_stream_budget().admit(response.http.stream, stream_caller(request, scope, project_id), project_id);
        return response;
    }, frame_for(scope, {}));
}

}  // namespace

// The path set: the project id is a parameter of the URL, and the node answer has no neighbours.
Endpoint list_topology_endpoint() { return list_endpoint(kList, Scope::Path); }
Endpoint get_topology_node_endpoint() { return node_endpoint(kNode, Scope::Path); }
Endpoint get_topology_summary_endpoint() { return summary_endpoint(kSummary, Scope::Path); }
Endpoint list_topology_runs_endpoint() { return runs_endpoint(kRuns, Scope::Path); }
Endpoint post_topology_rebuild_endpoint() { return rebuild_endpoint(kRebuild, Scope::Path); }
Endpoint topology_events_endpoint() { return events_endpoint(kEvents, Scope::Path); }

// The token set runs the same code under its own operations, so its log entries and reads can be
// told from those of the path set.
Endpoint list_topology_mcp_endpoint() { return list_endpoint(kListMcp, Scope::Token); }
Endpoint get_topology_node_mcp_endpoint() { return node_endpoint(kNodeMcp, Scope::Token); }
Endpoint get_topology_summary_mcp_endpoint() { return summary_endpoint(kSummaryMcp, Scope::Token); }
Endpoint list_topology_runs_mcp_endpoint() { return runs_endpoint(kRunsMcp, Scope::Token); }
Endpoint post_topology_rebuild_mcp_endpoint() { return rebuild_endpoint(kRebuildMcp, Scope::Token); }
Endpoint topology_events_mcp_endpoint() { return events_endpoint(kEventsMcp, Scope::Token); }

}  // namespace kestrune::api::handlers
