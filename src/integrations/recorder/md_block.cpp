#include "integrations/recorder/md_block.hpp"

namespace kestrune::integrations::recorder {

IntegrationResult<std::optional<std::string>> read_text_in_root(const std::filesystem::path& root,
                                                                const std::filesystem::path& path) {
    auto text = read_file_inside_root(root, path);
    if (!text) return std::unexpected(IntegrationError::Io{path, agent_file_error_to_io(text.error())});
    return std::move(*text);
}

}  // namespace kestrune::integrations::recorder
