#include "context_engine/topology/rust_modules.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/enclosing_spans.hpp"
#include "context_engine/topology/lexers.hpp"
#include "context_engine/topology/route_path.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"
#include "util/text.hpp"

namespace kestrune::context_engine::topology {
namespace {

// Both patterns are linear; this allowance covers their honest work on a long text.
constexpr std::uint32_t kStepsPerByte = 16;

const util::Regex& mod_item_regex() {
    return cached_regex<R"(\bmod\s+(?:r#)?([A-Za-z_][A-Za-z0-9_]*)\s*([;{]))", kStepsPerByte>();
}

struct ModuleVisit {
    std::vector<std::string> segments;
    std::string_view file;
    std::size_t crate_id = 0;
    std::string directory;  // where the file's own `mod name;` declarations are looked up
    std::size_t directory_bytes = 0;  // its bytes other than '/'
};

std::string_view directory_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return {};
    return path.substr(0, slash);
}

std::string_view last_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::vector<std::string>& segments) {
    std::string text;
    for (const auto& segment : segments) {
        if (!text.empty()) text += "::";
        text += segment;
    }
    return text;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_ascii_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A keyword at `p` that ends there: followed by the end of the text or by an ASCII byte that
// cannot continue a word. (With `end_counts` false the end of the text does not count.)
bool keyword_at(std::string_view code, std::size_t p, std::string_view keyword, bool end_counts) {
    if (code.substr(p, keyword.size()) != keyword) return false;
    const std::size_t after = p + keyword.size();
    if (after >= code.size()) return end_counts;
    const auto c = static_cast<unsigned char>(code[after]);
    return c < 0x80 && !is_ascii_word(static_cast<char>(c));
}

// The code text between one `#[path = "..."]` attribute and the `mod` it is placed on. Every
// scan here must stay linear in the file: a file of thousands of attributes in a row, or of
// brackets that never close, would otherwise make each attribute read to the end of the text.
class AttributeScanner {
public:
    explicit AttributeScanner(std::string_view code) : code_(code) {}

    std::size_t skip_space(std::size_t p) const {
        while (p < code_.size() && is_ascii_space(code_[p])) ++p;
        return p;
    }

    // Past the closer of the bracketed group that opens at `p`, or the end of the text when none
    // closes it (the three bracket kinds are not told apart).
    std::size_t skip_group(std::size_t p) {
        if (!matched_) match_brackets();
        const auto at = std::lower_bound(openers_.begin(), openers_.end(), p);
        const std::size_t closer = closers_[static_cast<std::size_t>(at - openers_.begin())];
        return closer < code_.size() ? closer + 1 : code_.size();
    }

    // From `p`, past every further `#[...]` attribute and the space after each. Remembered per
    // starting point, since the next path attribute in a run of them walks the same chain.
    std::size_t skip_attributes(std::size_t p) {
        std::vector<std::size_t> walked;
        std::size_t end = p;
        for (;;) {
            if (const auto known = chain_ends_.find(p); known != chain_ends_.end()) {
                end = known->second;
                break;
            }
            end = p;
            if (p + 1 >= code_.size() || code_[p] != '#') break;
            walked.push_back(p);
            const std::size_t open = skip_space(p + 1);
            if (open >= code_.size() || code_[open] != '[') break;
            p = skip_space(skip_group(open));
        }
        for (const std::size_t start : walked) chain_ends_[start] = end;
        return end;
    }

private:
    // For every opener, its closer, in one pass over the brackets (an opener never closed maps to
    // the text length), so skipping any group costs a lookup.
    void match_brackets() {
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < code_.size(); ++i) {
            const char c = code_[i];
            if (c == '(' || c == '[' || c == '{') {
                open.push_back(openers_.size());
                openers_.push_back(i);
                closers_.push_back(code_.size());
            } else if ((c == ')' || c == ']' || c == '}') && !open.empty()) {
                closers_[open.back()] = i;
                open.pop_back();
            }
        }
        matched_ = true;
    }

    std::string_view code_;
    bool matched_ = false;
    std::vector<std::size_t> openers_;
    std::vector<std::size_t> closers_;
    std::unordered_map<std::size_t, std::size_t> chain_ends_;
};

// The `#[path = "..."]` attributes of a file: the offset of the keyword `mod` each belongs to,
// to the path as written (escapes are not decoded).
std::unordered_map<std::size_t, std::string_view> path_attributes(const LexedSource& lexed, std::string_view file) {
    const util::Regex& attribute = cached_regex<R"(#\s*\[\s*path\s*=\s*")", kStepsPerByte>();
    const std::string_view code = lexed.code;
    std::unordered_map<std::size_t, std::string_view> table;
    AttributeScanner scan(code);
    util::RegexMatches matches(attribute, code, util::TextIs::ValidUtf8);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const LiteralSpan* literal = lexed.literal_at(matches.group(0)->end - 1);
        if (literal == nullptr) continue;
        std::size_t p = literal->content_end;
        if (p < lexed.source.size() && (lexed.source[p] == '"' || lexed.source[p] == '\'' || lexed.source[p] == '`')) ++p;
        if (p >= code.size()) continue;
        p = scan.skip_space(p);
        if (p >= code.size() || code[p] != ']') continue;
        p = scan.skip_attributes(scan.skip_space(p + 1));
        if (keyword_at(code, p, "pub", false)) {
            p = scan.skip_space(p + 3);
            if (p < code.size() && code[p] == '(') p = scan.skip_space(scan.skip_group(p));
        }
        if (!keyword_at(code, p, "mod", true)) continue;
        table[p] = lexed.source.substr(literal->content_start, literal->content_end - literal->content_start);
    }
    if (status == util::SearchStatus::GaveUp) note_regex_give_up(file);
    return table;
}

class ModuleMapBuilder {
public:
    explicit ModuleMapBuilder(const SourceFiles& files) {
        for (const SourceFile* file : files) {
            if (file->path.size() < 3 || !file->path.ends_with(".rs")) continue;
            contents_[file->path] = file->content;
            longest_path_ = std::max(longest_path_, file->path.size());
        }
        for (const SourceFile* file : files) {
            const std::string_view name = last_component(file->path);
            if (name == "lib.rs" || name == "main.rs") map_.crate_roots.push_back(file->path);
        }
        std::sort(map_.crate_roots.begin(), map_.crate_roots.end());
    }

    RustModuleMap build() && {
        std::deque<ModuleVisit> queue;
        for (std::size_t id = 0; id < map_.crate_roots.size(); ++id) {
            const std::string_view root = map_.crate_roots[id];
            queue.push_back({{}, root, id, std::string(directory_of(root)), 0});
        }
        while (!queue.empty()) {
            ModuleVisit visit = std::move(queue.front());
            queue.pop_front();
            visit_file(std::move(visit), queue);
        }
        // A file that two lists of segments reach has no one module path: it leaves both tables.
        for (const std::string& file : conflicts_) {
            const auto entry = map_.file_modules.find(file);
            if (entry == map_.file_modules.end()) continue;
            map_.module_files.erase(RustModuleKey{entry->second.crate_id, joined(entry->second.segments)});
            map_.file_modules.erase(entry);
        }
        return std::move(map_);
    }

private:
    void visit_file(ModuleVisit visit, std::deque<ModuleVisit>& queue) {
        const std::string file(visit.file);
        if (const auto known = map_.file_modules.find(file); known != map_.file_modules.end()) {
            if (known->second.segments != visit.segments) conflicts_.insert(file);
            return;
        }
        if (!visit.segments.empty()) {
            map_.deepest_module = std::max(map_.deepest_module, visit.segments.size());
            map_.module_files[RustModuleKey{visit.crate_id, joined(visit.segments)}] = file;
        }
        map_.file_modules.emplace(file, RustModulePlace{visit.crate_id, visit.segments});
        visit.directory_bytes = visit.directory.size() - static_cast<std::size_t>(std::ranges::count(visit.directory, '/'));

        const std::string_view text = contents_.at(visit.file);
        // Patterns search the code as UTF-8; a text that is not (the walk never hands one over)
        // declares nothing this build can read.
        if (!util::text::is_valid_utf8(text)) return;
        const LexedSource lexed = lex_rust(text);
        bool gave_up = false;
        const std::vector<NamedSpan> spans = inline_mod_spans(lexed, &gave_up);
        if (gave_up) note_regex_give_up(visit.file);
        const auto attributes = path_attributes(lexed, visit.file);

        const std::string_view code = lexed.code;
        EnclosingSpanSweep enclosing(spans);
        util::RegexMatches matches(mod_item_regex(), code, util::TextIs::ValidUtf8);
        util::SearchStatus status;
        while ((status = matches.next()) == util::SearchStatus::Found) {
            if (code[matches.group(2)->begin] != ';') continue;  // an inline block
            const std::size_t start = matches.group(0)->begin;
            const auto name_span = *matches.group(1);
            enclosing.advance_to(start);
            const auto attribute = attributes.find(start);
            follow_declaration(visit, code.substr(name_span.begin, name_span.end - name_span.begin), enclosing,
                               attribute == attributes.end() ? std::nullopt : std::optional(attribute->second), queue);
        }
        if (status == util::SearchStatus::GaveUp) note_regex_give_up(visit.file);
    }

    // True when no file of the pass is long enough to be the declaration's target: name.rs below
    // the base holds at least the base's bytes other than '/'; a path attribute joined onto the
    // base keeps at least the base's leading segments that its ".." pieces cannot remove. So a
    // declaration deep inside a crafted nest of blocks is settled without building its long base
    // directory at all.
    bool cannot_exist(const ModuleVisit& visit, std::string_view name, const EnclosingSpanSweep& enclosing,
                      std::optional<std::string_view> path_attribute) const {
        const std::size_t blocks = enclosing.names().size();
        if (!path_attribute) return visit.directory_bytes + enclosing.name_bytes(blocks) + name.size() + 3 > longest_path_;
        if (blocks == 0) return false;  // joined onto the declaring file's own folder
        std::size_t climbs = 0;
        for (std::size_t at = 0; at < path_attribute->size();) {
            const std::size_t slash = std::min(path_attribute->find('/', at), path_attribute->size());
            if (path_attribute->substr(at, slash - at) == "..") ++climbs;
            at = slash + 1;
        }
        // Only the enclosing block names are counted, so climbs into the module directory are
        // taken as freeing nothing more.
        if (climbs >= blocks) return false;
        return enclosing.name_bytes(blocks - climbs) > longest_path_;
    }

    void follow_declaration(const ModuleVisit& visit, std::string_view name, const EnclosingSpanSweep& enclosing,
                            std::optional<std::string_view> path_attribute, std::deque<ModuleVisit>& queue) {
        if (cannot_exist(visit, name, enclosing, path_attribute)) return;
        const std::string_view inner = enclosing.joined_with_slashes();
        std::string base = visit.directory;
        if (!base.empty() && !inner.empty()) base += '/';
        base += inner;

        std::optional<std::string> target;
        if (path_attribute) {
            const std::string_view from = enclosing.names().empty() ? directory_of(visit.file) : std::string_view(base);
            target = join_relative_path(from, *path_attribute);
        } else {
            auto as_file = join_relative_path(base, std::string(name) + ".rs");
            auto as_folder = join_relative_path(base, std::string(name) + "/mod.rs");
            const bool file_found = as_file && contents_.contains(*as_file);
            const bool folder_found = as_folder && contents_.contains(*as_folder);
            if (file_found != folder_found) target = file_found ? std::move(as_file) : std::move(as_folder);
        }
        if (!target) return;
        const auto present = contents_.find(*target);
        if (present == contents_.end()) return;

        ModuleVisit next{visit.segments, present->first, visit.crate_id, {}, 0};
        next.segments.insert(next.segments.end(), enclosing.names().begin(), enclosing.names().end());
        next.segments.emplace_back(name);
        next.directory = path_attribute ? std::string(directory_of(present->first))
                                        : join_relative_path(base, name).value_or(std::string());
        queue.push_back(std::move(next));
    }

    std::unordered_map<std::string_view, std::string_view> contents_;  // views of the pass's files
    std::size_t longest_path_ = 0;
    std::unordered_set<std::string> conflicts_;
    RustModuleMap map_;
};

}  // namespace

const RustModulePlace* RustModuleMap::place_of(std::string_view file) const {
    const auto it = file_modules.find(std::string(file));
    return it == file_modules.end() ? nullptr : &it->second;
}

RustModuleMap build_rust_module_map(const SourceFiles& files) { return ModuleMapBuilder(files).build(); }

std::optional<std::string_view> module_file(const RustModuleMap& map, std::size_t crate_id,
                                            const std::vector<std::string>& segments) {
    if (segments.empty()) {
        if (crate_id >= map.crate_roots.size()) return std::nullopt;
        return map.crate_roots[crate_id];
    }
    const auto it = map.module_files.find(RustModuleKey{crate_id, joined(segments)});
    if (it == map.module_files.end()) return std::nullopt;
    return it->second;
}

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t sep = path.find("::", start);
        pieces.push_back(path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (sep == std::string_view::npos) break;
        start = sep + 2;
    }
    return pieces;
}

// A path made absolute without copying its base: the first `kept` segments of the file's own
// segments followed by `extra`, then `appended`.
struct AbsolutePath {
    std::size_t kept = 0;
    std::vector<std::string_view> appended;

    std::size_t size() const { return kept + appended.size(); }
};

std::optional<AbsolutePath> make_absolute(std::size_t base_size, std::string_view path) {
    const std::vector<std::string_view> pieces = split_path(path);
    AbsolutePath out;
    const std::string_view first = pieces.front();
    if (first == "self" || first == "super") {
        out.kept = base_size;
        if (first == "super") {
            if (out.kept == 0) return std::nullopt;
            --out.kept;
        }
    } else if (first != "crate") {
        return std::nullopt;
    }
    std::size_t i = 1;
    for (; i < pieces.size() && pieces[i] == "super"; ++i) {
        if (out.kept == 0) return std::nullopt;
        --out.kept;
    }
    out.appended.assign(pieces.begin() + static_cast<std::ptrdiff_t>(i), pieces.end());
    return out;
}

}  // namespace

std::optional<RustModulePlace> resolve_rust_path(const RustModuleMap& map, std::string_view file,
                                                 const std::vector<std::string>& extra, std::string_view path) {
    const RustModulePlace* place = map.place_of(file);
    if (place == nullptr) return std::nullopt;
    const auto absolute = make_absolute(place->segments.size() + extra.size(), path);
    if (!absolute) return std::nullopt;
    RustModulePlace out{place->crate_id, {}};
    for (std::size_t i = 0; i < absolute->kept; ++i) {
        out.segments.push_back(i < place->segments.size() ? place->segments[i] : extra[i - place->segments.size()]);
    }
    out.segments.insert(out.segments.end(), absolute->appended.begin(), absolute->appended.end());
    return out;
}

std::optional<RustImportTarget> find_import_target(const RustModuleMap& map, std::string_view file,
                                                   std::span<const std::string_view> extra, std::string_view path) {
    const RustModulePlace* place = map.place_of(file);
    if (place == nullptr) return std::nullopt;
    const auto absolute = make_absolute(place->segments.size() + extra.size(), path);
    if (!absolute) return std::nullopt;
    // Only the leading segments that a recorded module could match are ever spelled out.
    const std::size_t longest = std::min(absolute->size(), map.deepest_module);
    std::string text;
    std::vector<std::size_t> ends;  // text length after each segment
    for (std::size_t i = 0; i < longest; ++i) {
        std::string_view segment;
        if (i < absolute->kept) {
            segment = i < place->segments.size() ? std::string_view(place->segments[i]) : extra[i - place->segments.size()];
        } else {
            segment = absolute->appended[i - absolute->kept];
        }
        if (i > 0) text += "::";
        text += segment;
        ends.push_back(text.size());
    }
    for (std::size_t count = longest; count > 0; --count) {
        const auto it = map.module_files.find(RustModuleKey{place->crate_id, text.substr(0, ends[count - 1])});
        if (it != map.module_files.end()) return RustImportTarget{it->second, count};
    }
    return RustImportTarget{map.crate_roots[place->crate_id], 0};
}

}  // namespace kestrune::context_engine::topology
