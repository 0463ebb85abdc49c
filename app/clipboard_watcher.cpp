#include "app/clipboard_watcher.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/windows/open_link_window.h"

namespace zemlo {

ClipboardWatcher::ClipboardWatcher(OpenLinkWindow* window, QObject* parent)
    : QObject(parent), window_(window) {
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            &ClipboardWatcher::on_clipboard_changed);
}

void ClipboardWatcher::on_clipboard_changed() {
    if (!window_) return;
    // text() is empty when the clipboard holds no text.
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    // Each UTF-16 unit is at least one UTF-8 byte: a text this long is over the limit, and
    // is not converted.
    if (static_cast<std::size_t>(text.size()) > magnet::ClipboardRule::kMaxLinkText) {
        rule_.on_long_change();
        return;
    }
    if (const std::optional<std::string> link = rule_.on_change(text.toStdString())) {
        window_->show_link(QString::fromStdString(*link));
    }
}

}  // namespace zemlo
