// Where a TypeScript or JavaScript import specifier leads among the handed files: the "@" alias
// of Vite and Vitest configuration files, the nearest "src" folder when none applies, ".js"
// specifiers of TypeScript sources, the usual extensions and index files. Text only: the file
// system is never asked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

struct ImportAlias {
    std::string config_dir;  // the configuration file's folder ("" at the root)
    std::string alias_dir;   // the folder "@" names, repository-relative
};

// One alias per configuration folder: vite.config.* before vitest.config.*, the first file of a
// folder that defines "@" from __dirname or import.meta.url wins. Sorted longest folder first.
std::vector<ImportAlias> discover_import_aliases(const SourceFiles& files);

class ImportResolver {
public:
    ImportResolver(const SourceFiles& files, std::vector<ImportAlias> aliases);

    // The handed file a "./", "../" or "@/" specifier of `importer` names, or none. The caller
    // has checked the specifier's form; a query part after '?' is ignored.
    std::optional<std::string_view> resolve(std::string_view importer, std::string_view specifier) const;

private:
    std::optional<std::string> candidate(std::string_view importer, std::string_view specifier) const;
    std::optional<std::string_view> probe(const std::string& candidate) const;

    std::unordered_set<std::string_view> known_;
    std::vector<ImportAlias> aliases_;
};

}  // namespace kestrune::context_engine::topology
