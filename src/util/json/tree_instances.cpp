// The one definition of what tree_instances.hpp declares.
#include "util/json/tree_instances.hpp"

#define KESTRUNE_JSON_TREE_DEFINE(...) template class __VA_ARGS__;
KESTRUNE_JSON_TREE_INSTANCES(KESTRUNE_JSON_TREE_DEFINE)
