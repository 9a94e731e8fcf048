#include "services/hooks/test_files.hpp"

#include "services/receipt/path_rules.hpp"

namespace kestrune::services::hooks {

// One rule for the whole program: a file the hook intake sees as a test is the file a receipt
// explains as the test of its subject.
std::optional<std::string> test_subject_stem(std::string_view path) { return receipt::test_subject_stem(path); }

}  // namespace kestrune::services::hooks
