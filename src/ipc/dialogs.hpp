// The file dialogs desktop commands ask the shell for, and what the user chose in them.
#pragma once

#include <string>
#include <vector>

namespace kestrune::ipc {

enum class DialogKind {
    Save,    // a file to write: a suggested name and one file-type filter
    Folder,  // an existing folder to open: no name, no filter
};

struct FileDialog {
    std::string file_name;
    std::string filter_name;
    std::vector<std::string> extensions;
    DialogKind kind = DialogKind::Save;
};

// A folder dialog with the shell's defaults: no title, no starting folder, no filter.
inline FileDialog folder_dialog() { return FileDialog{{}, {}, {}, DialogKind::Folder}; }

struct DialogChoice {
    enum class Kind {
        Cancelled,
        Path,           // `location` is a file-system path
        OtherLocation,  // `location` is something else the shell can name (a URI of a remote folder)
    };
    Kind kind = Kind::Cancelled;
    std::string location;
};

}  // namespace kestrune::ipc
