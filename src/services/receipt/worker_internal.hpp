// The receipt worker with its build step given: the program passes the receipt build run; tests of
// the dispatcher pass a stand-in, so queueing, delays and the due check are tried without a
// repository.
#pragma once

#include <functional>

#include "services/receipt/run.hpp"
#include "services/receipt/worker.hpp"

namespace kestrune::services::receipt {

using ReceiptJobBuilder = std::function<Result<ReceiptBuildOutcome>(const ReceiptBuildContext&, const ReceiptJob&)>;

void start_receipt_worker_with(core::WorkerSet& workers, const std::shared_ptr<const ReceiptBuildContext>& context,
                               const std::filesystem::path& db_path, ReceiptJobBuilder build);

}  // namespace kestrune::services::receipt
