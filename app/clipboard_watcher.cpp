#include "app/clipboard_watcher.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/open_link_window.h"

namespace zemlo {

ClipboardWatcher::ClipboardWatcher(OpenLinkWindow* window, QObject* parent)
    : QObject(parent), window_(window) {
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            &ClipboardWatcher::on_clipboard_changed);
}

void ClipboardWatcher::on_clipboard_changed() {
    if (!window_) return;
    // text() is empty when the clipboard holds no text.
    const std::string text =
        QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString();
    if (const std::optional<std::string> link = rule_.on_change(text)) {
        window_->show_link(QString::fromStdString(*link));
    }
}

}  // namespace zemlo
