/*
 * Answers reads of context nodes by running queries under the database lock and shaping what they
 * return. read_node_view loads one node and hands it to build_node_view, which touches no database
 * and swaps the node's content for the part that answers the request. The other two reads fill
 * their result from query rows directly. Failures travel as Result values, so each step is tested
 * before the next one uses its value.
 */
#include "services/context/node_reads.hpp"

#include "util/time.hpp"

#include "db/lock_guard.hpp"
#include "util/text.hpp"

namespace kestrune::services::context {
namespace {

AppError node_not_found(const std::string& id) { return AppError::not_found("context node " + id + " not found"); }

// `sections` cut at every comma, each piece trimmed; empty pieces and repeats stay.
std::vector<std::string> requested_section_ids(std::string_view sections) {
    // The list is never empty: the last piece is added before the loop ends, so an empty text
    // yields one empty id. "a, b,,a" yields a, b, an empty id and a.
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = sections.find(',', start);
        const std::string_view piece =
            sections.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        ids.emplace_back(util::text::trim_unicode(piece));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return ids;
}

std::string joined_ids(const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append(ids[i]);
    }
    return out;
}

}  // namespace

Result<ContextNodeView> build_node_view(db::queries::ContextNode node, const NodeViewRequest& request) {
    if (request.sections && request.full) {
        return fail(AppError::invalid("sections and full are mutually exclusive"));
    }
    ContextNodeView view;
    // The limit is in bytes and inclusive: 8192 bytes come back whole, 8193 do not unless `full`
    // is set. This return leaves `truncated` false and ignores `chunk` and `sections`.
    if (request.full || node.content.size() <= kWholeNodeMaxBytes) {
        view.node = std::move(node);
        return view;
    }
    auto outline = outline_node_content(node.content);
    if (!outline) {
        const std::uint64_t index = request.chunk.value_or(0);
        auto page = page_node_content(node.content, index);
        if (!page) {
            // Page 0 exists for every content, so it can be read here without a test to learn the
            // count. For 20000 characters there are three pages, and chunk 3 fails with
            // chunk_count=3.
            const std::size_t count = page_node_content(node.content, 0)->page_count;
            return fail(AppError::invalid("chunk " + std::to_string(index) +
                                          " out of range; chunk_count=" + std::to_string(count)));
        }
        node.content = std::move(page->text);
        view.chunk = index;
        view.chunk_count = page->page_count;
    } else if (!request.sections) {
        std::string preamble = std::move(outline->preamble);
        // The test counts bytes but the page counts characters, so 3000 three-byte characters,
        // 9000 bytes, go through page 0 uncut.
        if (preamble.size() > kWholeNodeMaxBytes) preamble = page_node_content(preamble, 0)->text;
        node.content = std::move(preamble);
        view.outline = std::move(outline->entries);
    } else {
        std::vector<std::string> ids = requested_section_ids(*request.sections);
        auto selected = select_node_sections(node.content, ids);
        if (!selected) return fail(AppError::invalid("unknown section id; valid ids: " + joined_ids(selected.error())));
        node.content = std::move(*selected);
        // The ids go out as requested, while the text follows document order without repeats: with
        // a before b in the content, "b,a,b" lists b, a, b beside the bodies of a and b.
        view.sections_returned = std::move(ids);
    }
    view.node = std::move(node);
    view.truncated = true;
    return view;
}

Result<ContextNodeView> read_node_view(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                       const std::string& project_id, const std::string& id,
                                       const NodeViewRequest& request) {
    auto connection = db::lock_db(db, holder);
    if (!connection) return fail(connection.error());
    auto node = db::queries::load_active_context_node(**connection, project_id, id);
    if (!node) return fail(node.error());
    if (!*node) return fail(node_not_found(id));
    return build_node_view(std::move(**node), request);
}

Result<ActiveNodePage> read_active_node_page(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                             const std::string& project_id, std::uint32_t page_size,
                                             const std::optional<std::string>& after) {
    // A page hands out its last node's creation time; any other text is no cursor of this list.
    if (after && !util::time::parse_rfc3339(*after)) {
        return fail(AppError::invalid("invalid cursor in `after`: not one this list handed out"));
    }
    std::vector<db::queries::ContextNode> nodes;
    {
        auto connection = db::lock_db(db, holder);
        if (!connection) return fail(connection.error());
        auto rows = db::queries::list_active_context_nodes_page(**connection, project_id, page_size, after);
        if (!rows) return fail(rows.error());
        nodes = std::move(*rows);
    }
    ActiveNodePage page;
    // A row beyond page_size only signals a further page. It is cut off first, so the cursor comes
    // from the last node actually returned: with size 2 and rows A, B, C the cursor is B's
    // creation time.
    if (nodes.size() > page_size) {
        nodes.resize(page_size);
        page.has_more = true;
        page.next_cursor = nodes.back().created_at;
    }
    page.data = std::move(nodes);
    return page;
}

Result<NodeNeighbors> read_node_neighbors(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                          const std::string& project_id, const std::string& id) {
    auto connection = db::lock_db(db, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    auto node = db::queries::load_active_context_node(held, project_id, id);
    if (!node) return fail(node.error());
    // Tested before the lists are read, so that a missing node is not answered as one with no
    // neighbours.
    if (!*node) return fail(node_not_found(id));
    auto edges = db::queries::list_active_edges_of_node(held, project_id, id);
    if (!edges) return fail(edges.error());
    auto governs = mapped_topology_nodes(held, project_id, id, kGovernsCap);
    if (!governs) return fail(governs.error());
    return NodeNeighbors{id, std::move(*edges), std::move(*governs)};
}

}  // namespace kestrune::services::context
