// Watches the clipboard while Zemlo runs: each change of its text goes through the clipboard
// rule, and a text that offers a magnet link or info hash shows it in the open-link window.
//
// Only the clipboard proper is watched, not the X11 primary selection: the selection changes
// with every text the user marks, and a window popping up for a mere mark would be a
// nuisance; an explicit copy is what the user means.
//
// Thread: UI thread only (Qt delivers the change signal there).
#pragma once

#include <QObject>
#include <QPointer>

#include "magnet/clipboard_rule.h"

namespace zemlo {

class OpenLinkWindow;

class ClipboardWatcher : public QObject {
    Q_OBJECT
  public:
    // `watch_clipboard`: starts watching with `window` as the viewer; stops when this object
    // or the window goes away.
    explicit ClipboardWatcher(OpenLinkWindow* window, QObject* parent = nullptr);

  private:
    void on_clipboard_changed();

    QPointer<OpenLinkWindow> window_;
    magnet::ClipboardRule rule_;
};

}  // namespace zemlo
