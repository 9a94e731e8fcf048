// The export file's bytes: a document built by hand against a golden file written from the
// layout rules (member order, left-out members, escapes, number forms, sorted copied JSON).
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "services/board/export_document.hpp"
#include "support/test_paths.hpp"

namespace kestrune::services::board {
namespace {

using nlohmann::json;

// Read in binary so that line ends are compared exactly as stored. A missing file throws with its
// path, which is easier to understand than a mismatch against empty text.
std::string golden(const char* name) {
    const auto path = kestrune::testing::source_dir() / "tests/services/board/golden" / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing golden file " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The two entries complement each other: optional members set in one are mostly unset in the
// other, so the golden file covers both the written and the absent form.
ReceiptExportDocument sample_document() {
    ReceiptExportDocument document;
    document.project_id = "P";
    document.exported_at = "2026-03-10T14:02:03.123Z";
    document.judge_versions = {"local", "zerk-2"};
    document.gate.verdicts_total = 1;
    // Two thirds has no finite decimal form, so the golden file fixes how many digits are written.
    document.zerk_kappa = 2.0 / 3.0;
    document.zerk_kappa_n = 3;

    ReceiptExportEntry full;
    full.receipt_id = "r1";
    full.ticket_id = "t1";
    full.built_at = "2026-03-01T10:00:00.000Z";
    full.trigger = "review";
    full.sources_available = {"sessions", "repo"};
    full.counts = {.touched = 2, .explained = 1, .unexplained = 0, .facts = 1, .detector_hits = 0};
    full.proposal = "review";
    full.verdict = "on_plan";
    full.time_to_verdict_seconds = 300;
    full.claims_present = true;
    full.zerk_verdict = "on_plan";
    full.zerk_confidence = 1.0;
    full.zerk_alert_state = "quiet";
    // Holds a quote, a line feed, a slash and a two-byte UTF-8 character, one of each kind whose
    // escaping could change the bytes.
    full.zerk_model = "m \"x\"\n/\xc3\xa9";
    // This value, the 2.5e-6 below and the 1e16 and 1e-7 of the second entry lie at sizes where
    // number writers tend to change between plain digits and an exponent.
    full.zerk_credits = 0.00001;
    full.justify_credits = 2.5e-6;
    // Stored members b, a: exported a first; 1.50 as 1.5, 7 stays whole.
    full.sections = json::parse(R"({"b":1.50,"a":[7,"tab\there"],"c":{}})");

    ReceiptExportEntry empty;
    empty.receipt_id = "r2";
    empty.ticket_id = "t2";
    empty.built_at = "2026-03-02T10:00:00.000Z";
    empty.trigger = "done";
    empty.proposal = "unattributed";
    empty.verdict = "not_mine";
    empty.verdict_carried_from = "r0";
    empty.task_report_id = "rep1";
    empty.no_evidence = true;
    empty.zerk_confidence = 1e16;
    empty.zerk_credits = 1e-7;
    // An array here, against the object of the first entry, covers the empty form of a list as
    // copied JSON.
    empty.sections = json::array();

    document.receipts = {full, empty};
    LabelEvidenceEntry label;
    label.claim_hash = "c1";
    label.label = "expected";
    // nlohmann::json keeps object members sorted by key, so "A" stands before "z" as soon as this
    // text is parsed, whatever its order here.
    label.evidence = json::parse(R"({"z":1,"A":2})");
    label.packet_hash = "ph";
    document.label_evidence = std::vector<LabelEvidenceEntry>{label};
    return document;
}

TEST(ExportDocumentTest, WritesTheGoldenBytes) {
    EXPECT_EQ(serialize_export_document(sample_document()), golden("export_document.json"));
}

// Two kinds of absence are told apart: an unset zerk_kappa is written as null, while unset ddr and
// label_evidence are left out with their names. The text ends at the closing brace, with no line
// feed.
TEST(ExportDocumentTest, EmptyProjectAndLeftOutMembers) {
    ReceiptExportDocument document;
    document.project_id = "P";
    document.exported_at = "2026-03-10T14:02:03.123Z";
    EXPECT_EQ(serialize_export_document(document),
              "{\n"
              "  \"project_id\": \"P\",\n"
              "  \"exported_at\": \"2026-03-10T14:02:03.123Z\",\n"
              "  \"judge_versions\": [],\n"
              "  \"gate\": {\n"
              "    \"verdicts_total\": 0,\n"
              "    \"threshold\": 100\n"
              "  },\n"
              "  \"zerk_kappa\": null,\n"
              "  \"zerk_kappa_n\": 0,\n"
              "  \"receipts\": []\n"
              "}");

    // The export with packets of a project without evidence still names the (empty) list; the
    // weekly metrics keep their own member order.
    document.label_evidence = std::vector<LabelEvidenceEntry>{};
    // ordered_json keeps insertion order. With the plain json type a_second would come first and
    // the search below would fail.
    document.ddr = nlohmann::ordered_json::object();
    (*document.ddr)["z_first"] = 1;
    (*document.ddr)["a_second"] = nullptr;
    const auto text = serialize_export_document(document);
    // Also fixes the place of the two members: ddr comes before label_evidence, which closes the
    // object, although label_evidence was assigned first.
    EXPECT_NE(text.find("  \"ddr\": {\n    \"z_first\": 1,\n    \"a_second\": null\n  },\n  \"label_evidence\": []\n}"),
              std::string::npos)
        << text;
}

// JSON has no form for NaN or infinity. The check covers a member of the document and one of an
// entry, since both hold doubles.
TEST(ExportDocumentTest, NonFiniteNumbersAreNull) {
    ReceiptExportDocument document;
    document.zerk_kappa = std::numeric_limits<double>::quiet_NaN();
    ReceiptExportEntry entry;
    entry.justify_credits = std::numeric_limits<double>::infinity();
    document.receipts = {entry};
    const auto text = serialize_export_document(document);
    EXPECT_NE(text.find("\"zerk_kappa\": null,"), std::string::npos);
    EXPECT_NE(text.find("\"justify_credits\": null,"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::services::board
