/*
 * Turns a relationship into its stored text; a value outside the enumerators falls back to
 * "depends_on" after the switch.
 */
#include "context_engine/edges/edge_signal.hpp"

namespace kestrune::context_engine::edges {

std::string_view relationship_text(EdgeRelationship relationship) {
    switch (relationship) {
        case EdgeRelationship::DependsOn:
            return "depends_on";
        case EdgeRelationship::RelatedTo:
            return "related_to";
    }
    return "depends_on";
}

}  // namespace kestrune::context_engine::edges
