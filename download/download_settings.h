// The settings the download manager reads, each time it needs them.
#pragma once

#include <string>

namespace zemlo::download {

class DownloadSettings {
  public:
    virtual ~DownloadSettings() = default;
    // down/retry_num: automatic restarts per task and run after a failure of the second engine;
    // the HTTP engine tries a transient failure again as often.
    virtual int retry_num() const = 0;
    // down/engine: "xl" selects the second engine for new tasks, anything else the HTTP engine.
    virtual std::string engine() const = 0;
};

}  // namespace zemlo::download
