// Placeholder until the check run is written.
#include "services/drift/drift_check.hpp"

namespace kestrune::services::drift {

Result<DriftReport> run_drift_check_blocking(const std::shared_ptr<db::DbMutex>&, core::BlockingPool&,
                                             const std::string&, DriftSource) {
    return fail(AppError::unavailable("drift check not built yet"));
}

}  // namespace kestrune::services::drift
