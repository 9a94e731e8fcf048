#include "api/records/ingestion_form.hpp"

#include <cstdint>

#include "util/json/writer.hpp"

namespace kestrune::api::records {

namespace {

// Bytes of one item's members besides its content, for sizing the buffer of a long list.
constexpr std::size_t kItemOverheadBytes = 400;

void write_item(util::json::Writer& writer, const db::queries::IngestionItem& item) {
    writer.begin_object();
    writer.member("id", item.id);
    writer.member("project_id", item.project_id);
    writer.member("scan_id", item.scan_id);
    writer.member("pass", item.pass);
    writer.member("category", item.category);
    writer.member("source_path", item.source_path);
    writer.member("title", item.title);
    writer.member("content", item.content);
    writer.member("confidence", item.confidence);
    writer.member("status", item.status);
    writer.member("change_type", item.change_type);
    writer.member("scope_level", item.scope_level);
    writer.member("scope_name", item.scope_name);
    writer.member("created_at", item.created_at);
    writer.member("updated_at", item.updated_at);
    writer.end_object();
}

void write_gap(util::json::Writer& writer, const db::queries::IngestionGap& gap) {
    writer.begin_object();
    writer.member("id", gap.id);
    writer.member("project_id", gap.project_id);
    writer.member("scan_id", gap.scan_id);
    writer.member("category", gap.category);
    writer.member("description", gap.description);
    writer.member("suggested_sources", gap.suggested_sources);
    writer.member("selected", gap.selected);
    writer.key("processed_at");
    if (gap.processed_at) writer.value(*gap.processed_at);
    else writer.null();
    writer.member("created_at", gap.created_at);
    writer.member("updated_at", gap.updated_at);
    writer.end_object();
}

}  // namespace

std::string ingestion_items_json(const std::vector<db::queries::IngestionItem>& items) {
    std::size_t bytes = 2;
    for (const auto& item : items) bytes += item.content.size() + item.title.size() + kItemOverheadBytes;
    util::json::Writer writer;
    writer.reserve(bytes);
    writer.begin_array();
    for (const auto& item : items) write_item(writer, item);
    writer.end_array();
    return writer.take();
}

std::string ingestion_gaps_json(const std::vector<db::queries::IngestionGap>& gaps) {
    util::json::Writer writer;
    writer.begin_array();
    for (const auto& gap : gaps) write_gap(writer, gap);
    writer.end_array();
    return writer.take();
}

std::string start_scan_response_json(const StartScanResponse& response) {
    util::json::Writer writer;
    writer.begin_object();
    writer.member("scan_id", response.scan_id);
    writer.member("items_count", static_cast<std::uint64_t>(response.items_count));
    writer.member("gaps_count", static_cast<std::uint64_t>(response.gaps_count));
    writer.member("is_rescan", response.is_rescan);
    writer.end_object();
    return writer.take();
}

}  // namespace kestrune::api::records
