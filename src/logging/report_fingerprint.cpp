/*
 * Each scope keeps the pointer it replaces and puts it back when it ends, so nested scopes form a
 * per-thread chain and must close in reverse order of opening.
 */
#include "logging/report_fingerprint.hpp"

namespace kestrune::logging {
namespace {

thread_local const std::vector<std::string>* t_fingerprint = nullptr;

}  // namespace

ReportFingerprintScope::ReportFingerprintScope(std::vector<std::string> fingerprint)
    : outer_(t_fingerprint), fingerprint_(std::move(fingerprint)) {
    // Points into this object rather than at a copy, so the pointer readers get is valid only
    // while the scope is open.
    t_fingerprint = &fingerprint_;
}

ReportFingerprintScope::~ReportFingerprintScope() { t_fingerprint = outer_; }

const std::vector<std::string>* current_report_fingerprint() { return t_fingerprint; }

}  // namespace kestrune::logging
