// The magnet association as Zemlo sees it: `linkward` changes it and reports through the
// settings file (system/is_union_magnet); the two flags of the settings record say what
// was last learned and whether the start-up check stays silent.
//
// The record transitions and the check's decision are pure functions, so every caller (the
// settings window, the start-up check) applies the same rules.
#pragma once

#include <string_view>

#include "magnet/linkward_launch.h"
#include "settings/settings_store.h"

namespace zemlo::magnet {

// The start-up check asks only when the user has neither declined nor removed the
// association and it does not point at this installation.
bool association_check_asks(const SystemSettings& system);

// After a "set" (and the query that follows it): the check may speak again, and the record
// holds what the query found.
void apply_set(SystemSettings& system, bool associated);
// After a "del", or the user's "Cancel" at the check: the check stays silent from then on.
void apply_declined(SystemSettings& system);

// Runs `linkward` commands for the installation whose settings file is `settings`. Touches
// only files and processes, never the settings record, so it may run on any thread; each
// call waits for `linkward` with the given pause.
class AssociationRepair {
  public:
    AssociationRepair(SettingsStore& settings, Linkward& linkward)
        : settings_(settings), linkward_(linkward) {}

    // `query_association`: "get", then system/is_union_magnet of the file ("0" when
    // missing); true only for "1".
    bool query(const Pause& pause);
    // "set", then the query; returns what the query found.
    bool set(const Pause& pause);
    // "del".
    void remove(const Pause& pause);

  private:
    SettingsStore& settings_;
    Linkward& linkward_;
};

}  // namespace zemlo::magnet
