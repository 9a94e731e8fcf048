// The desktop command reader ("tauri_ipc"): one "ipc_command" node per Rust function marked
// `#[tauri::command]`, one "ui_module" node per TypeScript source, and one "invokes_ipc" edge per
// `invoke("name")` call, from the calling source to the command named by the literal. The two
// sides meet only when the names are equal byte for byte; a call to a name no source defines
// still gives its edge, which the pass drops for want of a node.
#pragma once

#include <memory>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology {

std::unique_ptr<TopologyExtractor> make_tauri_ipc_extractor();

}  // namespace kestrune::context_engine::topology
