// The mapping overlap signal: two active nodes whose file sets are largely the same files
// (Jaccard index at least 0.1) are proposed as related to each other, in both directions. It
// reads only the context's `nodes` and `node_files`; never the database, never a warning.
#pragma once

#include "context_engine/edges/edge_signal.hpp"

namespace kestrune::context_engine::edges::signals {

// Pairs whose Jaccard index is below this are not proposed; exactly this passes.
inline constexpr double kMinMappingJaccard = 0.1;
// At most this many shared files are named in a candidate's evidence.
inline constexpr std::size_t kSharedFileSamples = 5;

class MappingOverlapSignal final : public EdgeSignal {
public:
    std::string_view name() const override { return "mapping_overlap"; }
    // Candidates by the first node's position, then the second's; each pair's two directions
    // next to each other (first to second, then back). Evidence: "intersection_count",
    // "union_count", "jaccard" and "sample_shared_files" (the first shared files in byte order).
    // Each pair costs a merge of the two sets as sorted file numbers.
    SignalOutput evaluate(db::Connection& connection, const std::string& project_id,
                          const DeriveContext& context) const override;
};

}  // namespace kestrune::context_engine::edges::signals
