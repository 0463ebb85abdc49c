// The settings the download manager reads, each time it needs them.
#pragma once

#include <string>

#include "app/settings_store.h"

namespace zemlo::download {

class DownloadSettings {
  public:
    virtual ~DownloadSettings() = default;
    // down/retry_num: automatic restarts per task and run after a failure of the second engine.
    virtual int retry_num() const = 0;
    // down/engine: "xl" selects the second engine for new tasks, anything else the HTTP engine.
    virtual std::string engine() const = 0;
};

// The settings as the program's settings record holds them (loaded from `config` and changed
// by the settings window). The record belongs to the user-interface thread, and so do the
// readers: add_task and the timer pass.
class RecordSettings final : public DownloadSettings {
  public:
    explicit RecordSettings(const Settings& record) : record_(record) {}
    int retry_num() const override { return record_.down.retry_num; }
    std::string engine() const override { return record_.down.engine; }

  private:
    const Settings& record_;
};

}  // namespace zemlo::download
