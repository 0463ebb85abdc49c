/*
 * Sends page scripts at once, or gathers them while a batch is open and sends them joined.
 */
#include "download/page_batch.h"

namespace zemlo::download {

void BatchedPage::run_script(std::string_view script) {
    if (depth_ == 0) {
        page_.run_script(script);
        return;
    }
    pending_ += "try{";
    pending_ += script;
    pending_ += "}catch(e){}\n";
    ++pending_calls_;
}

void BatchedPage::end_batch() {
    if (depth_ == 0) return;
    if (--depth_ > 0 || pending_calls_ == 0) return;
    std::string script;
    // Emptied before the run, so a batch opened during it starts with nothing pending.
    script.swap(pending_);
    pending_calls_ = 0;
    page_.run_script(script);
}

}  // namespace zemlo::download
