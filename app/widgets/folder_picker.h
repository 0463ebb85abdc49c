// The folder picker shared by the settings and batch-download windows.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace zemlo {

// Takes a title, an initial path and an owner window; returns the chosen path with blanks
// stripped at both ends, or "" when the user cancels.
using FolderPicker =
    std::function<QString(const QString& title, const QString& initial, QWidget* owner)>;

// The desktop's folder dialog, opened on `initial`, listing files as well as folders.
QString pick_folder(const QString& title, const QString& initial, QWidget* owner);

}  // namespace zemlo
