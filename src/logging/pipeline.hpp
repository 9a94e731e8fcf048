// The process-wide pipeline behind `emit`: one filter in front of the outputs (standard error,
// the file writer, the extra outputs). Installed by `init_logging`; internal to src/logging.
//
// An installed pipeline is never freed (emitters on other threads may still hold it), so
// installing again leaks the previous one; the program installs once, tests a few times.
#pragma once

#include <memory>
#include <vector>

#include "logging/file_writer.hpp"
#include "logging/filter.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"

namespace kestrune::logging::detail {

struct Pipeline {
    Filter filter = Filter::default_filter();
    // Standard-error output: descriptor (negative for none) and whether to colour.
    int stderr_fd = 2;
    bool stderr_colour = false;
    StderrForm stderr_form = StderrForm::Text;
    std::shared_ptr<NonBlockingWriter> file;  // null when file logging is off
    std::vector<std::shared_ptr<ExtraOutput>> extra_outputs;
};

void install_pipeline(std::unique_ptr<Pipeline> pipeline);

}  // namespace kestrune::logging::detail
