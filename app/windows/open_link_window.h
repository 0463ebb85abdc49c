// The open-link window "打开链接": offers a magnet link or info hash found on the clipboard in
// the edit box `input_magnet`, where the user may change it; `btn_open_magnet` opens it in the
// web application. Loaded hidden at start-up, owned by the main window; opening the link, the
// bar's close button `关闭1`, a close request (Alt+F4) and Escape all only hide it.
// `btn_open_magnet` is the default button.
//
// Thread: UI thread only.
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "app/widgets/small_window.h"

class QLabel;
class QPlainTextEdit;

namespace zemlo {

class FlatButton;

struct OpenLinkWindowServices {
    // `OpenMagnet`: hands the text to the web application.
    std::function<void(const std::string&)> open_magnet;
    int percent = 100;
};

class OpenLinkWindow : public SmallWindow {
    Q_OBJECT
  public:
    OpenLinkWindow(QWidget* owner, OpenLinkWindowServices services);

    // Puts `link` into `input_magnet` and shows the window.
    void show_link(const QString& link);
    // `btn_open_magnet`: OpenMagnet with the edit box's current text, then hides the window.
    void open_link();

    QPlainTextEdit* link_edit() const { return edit_; }
    FlatButton* open_button() const { return open_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    OpenLinkWindowServices services_;
    QLabel* icon_ = nullptr;          // the title icon in `bg_bar`
    QLabel* caption_ = nullptr;       // "您剪贴板复制的链接"
    QPlainTextEdit* edit_ = nullptr;  // `input_magnet`
    FlatButton* open_ = nullptr;      // `btn_open_magnet`
};

}  // namespace zemlo
