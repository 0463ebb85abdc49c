/*
 * Builds a small window around one edit box and a default button, and passes the box's text to a
 * callback. show_link replaces the text before it shows the window, and open_link reads the box at
 * the moment of the click, so the user's edits are passed on. Closing only hides the window, so
 * the same widgets serve the next show_link.
 */
#include "app/windows/open_link_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>

#include "app/widgets/flat_button.h"
#include "app/widgets/glyph_button.h"
#include "app/widgets/label_name.h"
#include "app/widgets/program_icon.h"
#include "app/widgets/ui_style.h"

namespace zemlo {
namespace {

constexpr int kFontPx = 13;
constexpr int kButtonFontPx = 14;
constexpr int kIconSide = 25;

}  // namespace

OpenLinkWindow::OpenLinkWindow(QWidget* owner, OpenLinkWindowServices services)
    : SmallWindow(owner, QSize(380, 200), QString::fromUtf8("打开链接"), "关闭1",
                  QRect(333, 0, 46, 29)),
      services_(std::move(services)) {
    setObjectName("open_link_window");
    connect(close_button(), &QAbstractButton::clicked, this, &QWidget::hide);

    icon_ = new QLabel(bar());
    icon_->setObjectName("icon");
    icon_->setGeometry(7, 7, kIconSide, kIconSide);
    icon_->setScaledContents(true);
    // Twice the label's side, 50 px for 25, scaled down by the label: there is detail to spare
    // when the window is drawn larger.
    icon_->setPixmap(program_icon().pixmap(kIconSide * 2, kIconSide * 2));
    // Lets the mouse through to the bar beneath the icon.
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    title()->setGeometry(40, 8, 150, 24);

    caption_ = new QLabel(QString::fromUtf8("您剪贴板复制的链接"), this);
    caption_->setObjectName("caption");
    caption_->setGeometry(15, 45, 150, 24);
    QPalette palette = caption_->palette();
    palette.setColor(QPalette::WindowText, style::text());
    caption_->setPalette(palette);
    style::set_font_px(caption_, kFontPx);

    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName("input_magnet");
    edit_->setGeometry(15, 72, 350, 62);
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A long link has no spaces to break at, so a line may end after any character.
    edit_->setWordWrapMode(QTextOption::WrapAnywhere);
    style::set_font_px(edit_, kFontPx);
    name_after_label(edit_, caption_);
    // A link holds no tab character: Tab leaves the box for the button, which Enter presses.
    edit_->setTabChangesFocus(true);

    open_ = new FlatButton(QString::fromUtf8("打开链接"), FlatButton::primary(), this);
    open_->setObjectName("btn_open_magnet");
    open_->setGeometry(15, 152, 350, 35);
    style::set_font_px(open_, kButtonFontPx);
    connect(open_, &QAbstractButton::clicked, this, &OpenLinkWindow::open_link);
    set_default_button(open_);

    style::use_private_face(title());
    style::use_private_face(caption_);
    style::use_private_face(open_);
    finish(services_.percent);
}

void OpenLinkWindow::show_link(const QString& link) {
    edit_->setPlainText(link);
    show_centred();
}

void OpenLinkWindow::open_link() {
    // Without a callback the click still hides the window.
    if (services_.open_magnet) services_.open_magnet(edit_->toPlainText().toStdString());
    hide();
}

void OpenLinkWindow::closeEvent(QCloseEvent* event) {
    // Loaded once and kept for the program's life: a close request only hides it.
    event->ignore();
    // An ignored close event leaves the window open, so it has to be hidden by hand.
    hide();
}

}  // namespace zemlo
