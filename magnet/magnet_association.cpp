/*
 * Joins the linkward runs to the settings record: an operation runs the command first, then
 * changes the record and saves it. The check does the same after an OK, but runs the command on
 * its own thread and posts the record change to the UI thread.
 */
#include "magnet/magnet_association.h"

namespace zemlo::magnet {

MagnetAssociation::MagnetAssociation(SettingsStore& settings, Linkward& linkward, AssociationUi& ui,
                                     Pause ui_pause)
    : settings_(settings), repair_(settings, linkward), ui_(ui), ui_pause_(std::move(ui_pause)) {}

MagnetAssociation::~MagnetAssociation() {
    // Must precede the join: the sleeping pause then returns false, so the wait ends at its next
    // poll, not at the time limit.
    stopping_ = true;
    join_check();
}

bool MagnetAssociation::query_association() { return repair_.query(ui_pause_); }

bool MagnetAssociation::set_association() {
    const bool associated = repair_.set(ui_pause_);
    apply_set(settings_.record().system, associated);
    settings_.save_all_settings();
    return associated;
}

void MagnetAssociation::remove_association() {
    repair_.remove(ui_pause_);
    apply_declined(settings_.record().system);
    settings_.save_all_settings();
}

void MagnetAssociation::association_check() {
    if (!association_check_asks(settings_.record().system)) return;
    ui_.ask(kCheckTitle, kCheckQuestion, [this](bool ok) {
        if (!ok) {
            apply_declined(settings_.record().system);
            settings_.save_all_settings();
            return;
        }
        repair();
    });
}

void MagnetAssociation::repair() {
    if (check_thread_.joinable()) return;  // one repair at a time
    check_thread_ = std::thread([this] {
        const Pause sleep = [this](std::chrono::milliseconds period) {
            std::this_thread::sleep_for(period);
            return !stopping_.load();
        };
        const bool associated = repair_.set(sleep);
        // A wait given up gives no dependable answer, so nothing is recorded or shown.
        if (stopping_) return;
        // The result is captured by value because the thread's locals may be gone when the work
        // runs.
        ui_.post([this, associated] {
            apply_set(settings_.record().system, associated);
            settings_.save_all_settings();
            ui_.show_toast(associated ? kAssociatedText : kNotAssociatedText, !associated);
        });
    });
}

void MagnetAssociation::join_check() {
    if (check_thread_.joinable()) check_thread_.join();
}

}  // namespace zemlo::magnet
