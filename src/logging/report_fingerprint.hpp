// The crash-report grouping of the records one thread emits inside a scope.
//
// A crash-report output receives records on the emitting thread (setup.hpp, `ExtraOutput`), so it
// can read `current_report_fingerprint()` while it turns an ERROR record into an event: events
// with the same fingerprint are grouped as one issue, whatever their message says. Scopes nest; the
// innermost one counts. A scope must end on the thread that opened it.
#pragma once

#include <string>
#include <vector>

namespace kestrune::logging {

class ReportFingerprintScope {
public:
    explicit ReportFingerprintScope(std::vector<std::string> fingerprint);
    ~ReportFingerprintScope();
    ReportFingerprintScope(const ReportFingerprintScope&) = delete;
    ReportFingerprintScope& operator=(const ReportFingerprintScope&) = delete;

private:
    const std::vector<std::string>* outer_;
    std::vector<std::string> fingerprint_;
};

// The fingerprint of this thread's innermost open scope, or null outside every scope.
const std::vector<std::string>* current_report_fingerprint();

}  // namespace kestrune::logging
