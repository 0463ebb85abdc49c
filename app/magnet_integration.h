// The magnet-link integration as the program uses it, in one object the entry builds once:
// the association operations behind the settings loading and the settings window's check
// button (running `linkward` beside the program), the start-up association check with its
// question and toasts, and the clipboard watcher with the open-link window.
//
// Thread: lives on the UI thread. The association check's "set" and query run on a thread of
// the core object, which hands its result back through post() (queued to this object, so
// nothing arrives once it is gone).
#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/windows/association_operations.h"
#include "app/windows/open_link_window.h"
#include "magnet/magnet_association.h"

class QWidget;

namespace zemlo {

class ClipboardWatcher;
class SettingsStore;
class ShellNotices;

class MagnetIntegration : public QObject,
                          public AssociationOperations,
                          private magnet::AssociationUi {
    Q_OBJECT
  public:
    // `linkward` is the registration program (RunDirectory/linkward).
    MagnetIntegration(SettingsStore& settings, std::filesystem::path linkward,
                      QObject* parent = nullptr);
    ~MagnetIntegration() override;

    // AssociationOperations: run `linkward` and wait for it while the UI stays live. A call
    // made while another one still waits changes nothing and reports the record's state.
    bool query_association() override;
    bool set_association() override;
    void remove_association() override;

    // Loads the open-link window hidden, owned by `owner`, and starts watching the clipboard
    // with it. `open_magnet` is the program's OpenMagnet.
    void watch_clipboard(QWidget* owner, int percent,
                         std::function<void(const std::string&)> open_magnet);

    // Starts the association check; its toasts go to `notices`.
    void start_association_check(ShellNotices* notices);

    OpenLinkWindow* open_link_window() const { return window_; }

  private:
    void ask(std::string_view title, std::string_view text,
             std::function<void(bool)> answered) override;
    void post(std::function<void()> work) override;
    void show_toast(std::string_view text, bool failure) override;

    bool pause(std::chrono::milliseconds period);

    SettingsStore& settings_;
    ShellNotices* notices_ = nullptr;
    bool busy_ = false;      // an operation is waiting for `linkward`
    bool quitting_ = false;  // the event loop is ending: waits give up
    magnet::LinkwardProgram linkward_;
    std::unique_ptr<magnet::MagnetAssociation> association_;
    QPointer<OpenLinkWindow> window_;
    ClipboardWatcher* watcher_ = nullptr;  // child of this object
};

}  // namespace zemlo
