/*
 * Runs linkward through its interface, reads the answer back from the settings file, and holds the
 * rules for the two record flags.
 */
#include "magnet/association_repair.h"

namespace zemlo::magnet {

bool association_check_asks(const SystemSettings& system) {
    return !system.alerted_union_magnet && !system.is_union_magnet;
}

void apply_set(SystemSettings& system, bool associated) {
    // After a failed set both flags are false, so association_check_asks returns true again at the
    // next check.
    system.alerted_union_magnet = false;
    system.is_union_magnet = associated;
}

void apply_declined(SystemSettings& system) { system.alerted_union_magnet = true; }

bool AssociationRepair::query(const Pause& pause) {
    linkward_.run("get", pause);
    return parse_setting_flag(settings_.read_setting("system", "is_union_magnet", "0"));
}

bool AssociationRepair::set(const Pause& pause) {
    linkward_.run("set", pause);
    return query(pause);
}

void AssociationRepair::remove(const Pause& pause) { linkward_.run("del", pause); }

}  // namespace zemlo::magnet
