// The pictures of the shell, made for this program (drawings in app/assets/): the program and
// tray icon, the logo and the top bar's background.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace zemlo {

// The program icon, at 32, 64, 128 and 256 pixels.
QIcon program_icon();

// An asset picture by name ("logo", "bar_background"); `for_width` device pixels picks the
// sharper of the 1× and 2× drawings. A null image when the name is unknown.
QImage asset_image(const QString& name, int for_width);

}  // namespace zemlo
