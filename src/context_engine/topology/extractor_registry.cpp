#include <array>

#include "context_engine/topology/db_fk.hpp"
#include "context_engine/topology/extraction.hpp"
#include "context_engine/topology/go_import.hpp"
#include "context_engine/topology/kotlin_import.hpp"
#include "context_engine/topology/python_import.hpp"
#include "context_engine/topology/rust_routes.hpp"
#include "context_engine/topology/rust_use.hpp"
#include "context_engine/topology/tauri_ipc.hpp"
#include "context_engine/topology/ts_import.hpp"
#include "context_engine/topology/ui_rest.hpp"

namespace kestrune::context_engine::topology {
namespace {

using ExtractorFactory = std::unique_ptr<TopologyExtractor> (*)();

struct RegistrySlot {
    std::string_view name;
    ExtractorFactory make;  // null while that reader is not built yet
};

// The fixed order of the nine readers. A pass runs them in this order and a later reader's node
// draft replaces an earlier one's, so the order decides stored source files and lines; stored
// edges carry these names.
constexpr std::array<RegistrySlot, 9> kRegistryOrder = {{
    {"db_fk", &make_db_fk_extractor},
    {"go_import", &make_go_import_extractor},
    {"kotlin_import", &make_kotlin_import_extractor},
    {"python_import", &make_python_import_extractor},
    {"rust_routes", &make_rust_routes_extractor},
    {"rust_use", &make_rust_use_extractor},
    {"tauri_ipc", &make_tauri_ipc_extractor},
    {"ts_import", &make_ts_import_extractor},
    {"ui_rest", &make_ui_rest_extractor},
}};

}  // namespace

ExtractorRegistry build_extractor_registry() {
    ExtractorRegistry registry;
    for (const RegistrySlot& slot : kRegistryOrder) {
        if (slot.make != nullptr) registry.push_back(slot.make());
    }
    return registry;
}

}  // namespace kestrune::context_engine::topology
