#include "context_engine/topology/db_fk.hpp"

#include <algorithm>
#include <unordered_map>

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/node_dedup.hpp"
#include "context_engine/topology/test_paths.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"
#include "util/text.hpp"

namespace kestrune::context_engine::topology {
namespace {

constexpr std::string_view kName = "db_fk";
constexpr std::string_view kTableKind = "table";
constexpr std::string_view kReferences = "references_table";
constexpr std::string_view kDeclaredAttrs = "{}";
constexpr std::string_view kRenamedAttrs = R"({"via_rename":true})";
constexpr std::string_view kReferencedAttrs = R"({"discovered_via":"fk"})";
// Every pattern here is linear; this covers its honest work on a long text.
constexpr std::uint32_t kStepsPerByte = 64;

// Where the rebuild recipe renamed a table, and where tables were dropped, in one source.
class RenameLog {
public:
    void add_rename(std::size_t start, std::string_view from, std::string_view to) {
        renames_[from].push_back({start, to});
    }
    void add_drop(std::size_t start, std::string_view name) { drops_[name].push_back(start); }

    // The name a table created (or referenced) at `at` ends up with: the first later rename of
    // it counts when the new name was dropped between `at` and that rename, i.e. the replacement
    // took the place of a dropped table. Later renames are not followed.
    std::string_view final_name(std::string_view name, std::size_t at) const {
        const auto renames = renames_.find(name);
        if (renames == renames_.end()) return name;
        const auto rename = std::upper_bound(renames->second.begin(), renames->second.end(), at,
                                             [](std::size_t offset, const Rename& r) { return offset < r.start; });
        if (rename == renames->second.end()) return name;
        const auto drops = drops_.find(rename->to);
        if (drops == drops_.end()) return name;
        const auto drop = std::upper_bound(drops->second.begin(), drops->second.end(), at);
        return drop != drops->second.end() && *drop < rename->start ? rename->to : name;
    }

private:
    struct Rename {
        std::size_t start;
        std::string_view to;
    };
    // Per name, offsets ascending (the order the patterns find them in).
    std::unordered_map<std::string_view, std::vector<Rename>> renames_;
    std::unordered_map<std::string_view, std::vector<std::size_t>> drops_;
};

std::string_view group_text(std::string_view text, const util::RegexMatches& matches, std::size_t group) {
    const util::RegexSpan span = *matches.group(group);
    return text.substr(span.begin, span.end - span.begin);
}

RenameLog read_renames_and_drops(const SourceFile& file) {
    const util::Regex& rename = cached_regex<
        R"((?i)ALTER\s+TABLE\s+([A-Za-z_][A-Za-z0-9_]*)\s+RENAME\s+TO\s+([A-Za-z_][A-Za-z0-9_]*))", kStepsPerByte>();
    const util::Regex& drop =
        cached_regex<R"((?i)DROP\s+TABLE\s+(?:IF\s+EXISTS\s+)?([A-Za-z_][A-Za-z0-9_]*))", kStepsPerByte>();
    const std::string_view text = file.content;
    RenameLog log;
    util::SearchStatus status;
    util::RegexMatches renames(rename, text, util::TextIs::ValidUtf8);
    while ((status = renames.next()) == util::SearchStatus::Found) {
        log.add_rename(renames.group(0)->begin, group_text(text, renames, 1), group_text(text, renames, 2));
    }
    if (status == util::SearchStatus::GaveUp) note_regex_give_up(file.path);
    util::RegexMatches drops(drop, text, util::TextIs::ValidUtf8);
    while ((status = drops.next()) == util::SearchStatus::Found) {
        log.add_drop(drops.group(0)->begin, group_text(text, drops, 1));
    }
    if (status == util::SearchStatus::GaveUp) note_regex_give_up(file.path);
    return log;
}

// One CREATE TABLE statement: where it starts, the created name and the body between the
// parenthesis after the name and the first later ')' followed (after white space) by ';'.
struct CreateStatement {
    std::size_t start;
    std::string_view name;
    std::string_view body;
};

// The statements of a text, left to right, without overlap. Searched as one pattern with a lazy
// body, every opening without a closer after it would read the rest of the text, so a file of
// many unclosed openings would cost the square of its length. Instead the openings and the
// closers are two linear searches walked together: a statement's body ends at the first closer
// after its opening, and once no closer is left no later opening can end either.
class CreateStatements {
public:
    CreateStatements(std::string_view text, std::string_view path)
        : text_(text),
          path_(path),
          headers_(cached_regex<R"(CREATE\s+TABLE\s+(?:IF\s+NOT\s+EXISTS\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*\()",
                                kStepsPerByte>(),
                   text, util::TextIs::ValidUtf8),
          closers_(cached_regex<R"(\)\s*;)", kStepsPerByte>(), text, util::TextIs::ValidUtf8) {}

    std::optional<CreateStatement> next() {
        while (!done_) {
            const util::SearchStatus status = headers_.next();
            if (status != util::SearchStatus::Found) return finish(status);
            const util::RegexSpan header = *headers_.group(0);
            // An opening inside the previous statement's body belongs to it. (An opening holds no
            // ';', so none straddles the previous statement's end.)
            if (header.begin < resume_) continue;
            while (!closer_ || closer_->begin < header.end) {
                const util::SearchStatus found = closers_.next();
                if (found != util::SearchStatus::Found) return finish(found);
                closer_ = *closers_.group(0);
            }
            resume_ = closer_->end;
            return CreateStatement{header.begin, group_text(text_, headers_, 1),
                                   text_.substr(header.end, closer_->begin - header.end)};
        }
        return std::nullopt;
    }

private:
    std::optional<CreateStatement> finish(util::SearchStatus status) {
        if (status == util::SearchStatus::GaveUp) note_regex_give_up(path_);
        done_ = true;
        return std::nullopt;
    }

    std::string_view text_;
    std::string_view path_;
    util::RegexMatches headers_;
    util::RegexMatches closers_;
    std::optional<util::RegexSpan> closer_;  // the first closer not yet known to lie before an opening
    std::size_t resume_ = 0;                 // where the previous statement ended
    bool done_ = false;
};

NodeDraft table_node(std::string_view name, const SourceFile& file, std::int64_t line, std::string_view attrs) {
    return NodeDraft{.kind = std::string(kTableKind),
                     .name = std::string(name),
                     .qualifier = std::nullopt,
                     .source_file = file.path,
                     .source_line = line,
                     .attrs_json = std::string(attrs)};
}

void read_schema(const SourceFile& file, Extraction& extraction) {
    const util::Regex& reference = cached_regex<R"(REFERENCES\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()", kStepsPerByte>();
    const std::string_view text = file.content;
    const RenameLog renames = read_renames_and_drops(file);
    CreateStatements statements(text, file.path);
    std::int64_t line = 1;
    std::size_t counted_to = 0;  // line feeds before this offset are in `line`
    bool references_readable = true;
    while (const auto statement = statements.next()) {
        line += std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                           text.begin() + static_cast<std::ptrdiff_t>(statement->start), '\n');
        counted_to = statement->start;
        const std::string_view table = renames.final_name(statement->name, statement->start);
        extraction.nodes.push_back(
            table_node(table, file, line, table == statement->name ? kDeclaredAttrs : kRenamedAttrs));
        if (!references_readable) continue;
        const NodeKey from{std::string(kTableKind), std::string(table), std::nullopt};
        // The body lies between ASCII delimiters of a UTF-8 text, so it is UTF-8 itself.
        util::RegexMatches references(reference, statement->body, util::TextIs::ValidUtf8);
        util::SearchStatus status;
        while ((status = references.next()) == util::SearchStatus::Found) {
            const std::string_view target =
                renames.final_name(group_text(statement->body, references, 1), statement->start);
            extraction.nodes.push_back(table_node(target, file, line, kReferencedAttrs));
            extraction.edges.push_back(EdgeDraft{.source = from,
                                                 .target = NodeKey{std::string(kTableKind), std::string(target), std::nullopt},
                                                 .relation = std::string(kReferences),
                                                 .source_file = file.path,
                                                 .source_line = line,
                                                 .attrs_json = "{}"});
        }
        if (status == util::SearchStatus::GaveUp) {
            note_regex_give_up(file.path);
            references_readable = false;
        }
    }
}

// Lower wins: a plain declaration, then one reached through a rename, then a table known only
// from a reference; anything from a test source after anything from an ordinary one.
int rank(const NodeDraft& node) {
    int rank = node.source_file && is_test_path(*node.source_file) ? 4 : 0;
    if (node.attrs_json == kReferencedAttrs) {
        rank += 2;
    } else if (node.attrs_json != kDeclaredAttrs) {
        rank += 1;
    }
    return rank;
}

class DbFkExtractor final : public TopologyExtractor {
public:
    std::string_view name() const override { return kName; }

    bool accepts(std::string_view path) const override {
        return path.ends_with(".rs") &&
               (path.find("schema") != std::string_view::npos || path.find("migration") != std::string_view::npos);
    }

    Extraction extract(const SourceFiles& files) const override {
        Extraction extraction;
        for (const SourceFile* file : files) {
            // Patterns search the text as UTF-8; a text that is not (the walk never hands one
            // over) has nothing this reader can read.
            if (!util::text::is_valid_utf8(file->content)) continue;
            read_schema(*file, extraction);
        }
        extraction.nodes = dedupe_node_drafts(std::move(extraction.nodes), [](const NodeDraft& later, const NodeDraft& kept) {
            return rank(later) < rank(kept);
        });
        return extraction;
    }
};

}  // namespace

std::unique_ptr<TopologyExtractor> make_db_fk_extractor() { return std::make_unique<DbFkExtractor>(); }

}  // namespace kestrune::context_engine::topology
