// The process-wide pipeline behind `emit`: one filter in front of the outputs (standard error's
// console writer, the file writer, the extra outputs). Installed by `init_logging`; internal to src/logging.
//
// An installed pipeline is never freed (emitters on other threads may still hold it), so
// installing again leaks the previous one; the program installs once, tests a few times.
#pragma once

#include <memory>
#include <vector>

#include "logging/console_writer.hpp"
#include "logging/file_writer.hpp"
#include "logging/filter.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"

namespace kestrune::logging::detail {

struct Pipeline {
    Filter filter = Filter::default_filter();
    // Standard-error output (null for none) and whether to colour it.
    std::shared_ptr<ConsoleWriter> stderr_console;
    bool stderr_colour = false;
    // Standard output's console writer (the page address and other text for a person).
    std::shared_ptr<ConsoleWriter> stdout_console;
    StderrForm stderr_form = StderrForm::Text;
    std::shared_ptr<NonBlockingWriter> file;  // null when file logging is off
    std::vector<std::shared_ptr<ExtraOutput>> extra_outputs;
};

void install_pipeline(std::unique_ptr<Pipeline> pipeline);

}  // namespace kestrune::logging::detail
