// A stage's items as the scan stores them: the scanner scrubs every item as its last step
// (`scrub_scan_item`), so a stage's test of what is kept applies the same scrub.
#pragma once

#include <vector>

#include "services/scan/scan_previews.hpp"

namespace kestrune::services::scan::stored {

inline std::vector<ScanItem>& as_stored(std::vector<ScanItem>& items) {
    for (ScanItem& item : items) scrub_scan_item(item);
    return items;
}

}  // namespace kestrune::services::scan::stored
