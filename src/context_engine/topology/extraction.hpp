// What every code reader shares: the source files handed in, the node and edge drafts handed
// back, the per-pass cell, and the reader interface the topology pass calls.
//
// Readers hold no state, touch no database, file or network and never fail: what they cannot
// read they skip. Every `attrs_json` is the text of one JSON object ("{}" when empty); lines are
// 1-based. A pass runs the readers one after the other on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::context_engine::topology {

// One walked file: repository-relative path with '/' separators, and its whole UTF-8 text (a
// leading byte-order mark removed).
struct SourceFile {
    std::string path;
    std::string content;
};

// A node's identity within a project. An absent qualifier and an empty one are different keys.
struct NodeKey {
    std::string kind;
    std::string name;
    std::optional<std::string> qualifier;

    bool operator==(const NodeKey&) const = default;
};

struct NodeDraft {
    std::string kind;
    std::string name;
    std::optional<std::string> qualifier;
    std::optional<std::string> source_file;
    std::optional<std::int64_t> source_line;
    std::string attrs_json = "{}";
};

struct EdgeDraft {
    NodeKey source;
    NodeKey target;
    std::string relation;
    std::optional<std::string> source_file;
    std::optional<std::int64_t> source_line;
    std::string attrs_json = "{}";
};

struct ExtractionWarning {
    std::string message;
    std::optional<std::string> source_file;
    std::optional<std::int64_t> source_line;
};

// One reader's result for one pass.
struct Extraction {
    std::vector<NodeDraft> nodes;
    std::vector<EdgeDraft> edges;
    std::vector<ExtractionWarning> warnings;
};

// The files a reader is handed: views of the pass's walked files, in walk order.
using SourceFiles = std::vector<const SourceFile*>;

struct RustModuleMap;

// Shared by every reader call of one pass: all walked files, not only the accepted ones, and what
// is derived from them once for several readers.
struct ExtractionPass {
    SourceFiles files;

    // The project's Rust crates and modules over `files`, built on the first request of the pass
    // and kept for the rest of it (both Rust readers use it). One thread at a time.
    const RustModuleMap& rust_module_map();

private:
    std::shared_ptr<const RustModuleMap> rust_module_map_;
};

class TopologyExtractor {
public:
    virtual ~TopologyExtractor() = default;
    // The fixed reader name, stored with every edge it produces.
    virtual std::string_view name() const = 0;
    // Whether a repository-relative path is for this reader; a case-sensitive test on the text.
    virtual bool accepts(std::string_view path) const = 0;
    virtual Extraction extract(const SourceFiles& files) const = 0;
    // The same with the pass's shared cell; readers that need nothing of it keep this default.
    virtual Extraction extract_shared(const SourceFiles& files, ExtractionPass& pass) const {
        (void)pass;
        return extract(files);
    }
};

// The readers in their fixed order, built once by the topology sink and used for every pass.
using ExtractorRegistry = std::vector<std::unique_ptr<TopologyExtractor>>;

ExtractorRegistry build_extractor_registry();

// A copy of a draft's kind, name and qualifier.
NodeKey node_key(const NodeDraft& draft);

// The node of a file a reader read: named by its path and found at its first line. Appended to
// `out`; its key is returned for the edges that start there.
NodeKey add_file_node(Extraction& out, std::string_view kind, std::string_view path);

// An "imports" edge from `from` to a module named `target` (whose node, with no place of its own,
// is appended too), found in `file` at `line`.
void add_import(Extraction& out, const NodeKey& from, std::string_view kind, std::string_view target,
                std::string_view file, std::int64_t line);

// An "imports" edge from `from` to the node of a file the reader reads (its own draft, from
// `add_file_node`), found in `file` at `line`.
void add_file_import(Extraction& out, const NodeKey& from, NodeKey to, std::string_view file, std::int64_t line);

}  // namespace kestrune::context_engine::topology
