// Batched page calls: while a batch is open the page calls are collected and, when the
// outermost batch closes, reach the page in one script run, the same calls in the same order.
// So a timer pass over five running tasks, or the load of 10,000 stored tasks, costs one trip
// into the page instead of one per call.
//
// Each collected call runs inside its own try block, so a call the page rejects (throws) does
// not keep the calls after it from running, just as with separate runs.
//
// Thread: the user-interface thread only, as every page call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "download/download_ui.h"

namespace zemlo::download {

class BatchedPage final : public TransferPage {
  public:
    // `page` receives the scripts: one per call outside a batch, one per batch inside.
    explicit BatchedPage(TransferPage& page) : page_(page) {}

    void run_script(std::string_view script) override;

    // Opens a batch; batches nest, the outermost one sends.
    void begin_batch() { ++depth_; }
    // Closes a batch; the outermost close sends what was collected (nothing when empty).
    void end_batch();

    // Number of calls waiting for the end of the batch.
    std::size_t pending_calls() const { return pending_calls_; }

  private:
    TransferPage& page_;
    int depth_ = 0;
    std::string pending_;
    std::size_t pending_calls_ = 0;
};

// Keeps a batch open for its scope.
class PageBatchScope {
  public:
    explicit PageBatchScope(BatchedPage& page) : page_(page) { page_.begin_batch(); }
    ~PageBatchScope() { page_.end_batch(); }
    PageBatchScope(const PageBatchScope&) = delete;
    PageBatchScope& operator=(const PageBatchScope&) = delete;

  private:
    BatchedPage& page_;
};

}  // namespace zemlo::download
