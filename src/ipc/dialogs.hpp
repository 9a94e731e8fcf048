// The file dialogs desktop commands ask the shell for, and what the user chose in them.
#pragma once

#include <string>
#include <vector>

namespace kestrune::ipc {

// A save-file dialog: the suggested file name and one file-type filter.
struct SaveDialog {
    std::string file_name;
    std::string filter_name;
    std::vector<std::string> extensions;
};

struct SaveChoice {
    enum class Kind {
        Cancelled,
        Path,           // `location` is a file-system path
        OtherLocation,  // `location` is something else the shell can name (a URI of a remote folder)
    };
    Kind kind = Kind::Cancelled;
    std::string location;
};

}  // namespace kestrune::ipc
