/*
 * Builds a frameless top-level window with a title bar of its own and an empty area below it for
 * the browser. The bar's buttons look into actions_ when they are clicked, so set_actions may be
 * called after construction and again later. The bar's close button hands over to close_popup when
 * there is one, while Escape and close requests meet in closeEvent and only hide the window.
 */
#include "app/windows/popup_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

#include "app/widgets/accessible_role.h"
#include "app/widgets/glyph_button.h"
#include "app/widgets/program_icon.h"
#include "app/widgets/scale_window_tree.h"
#include "app/widgets/title_bar_drag.h"
#include "app/widgets/ui_style.h"
#include "app/widgets/window_shadow.h"

namespace zemlo {
namespace {

constexpr int kBarHeight = 40;
constexpr int kTitleFontPx = 14;

}  // namespace

// The window has no parent, so no other widget deletes it; that is left to its creator.
PopupWindow::PopupWindow(int percent) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName("popup_window");
    setWindowTitle(QString::fromUtf8("浏览器窗口"));
    setWindowIcon(program_icon());
    resize(1000, 550);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    bar_ = new QWidget(this);
    bar_->setObjectName("zs");
    bar_->setGeometry(0, 0, 1000, kBarHeight);
    // The frameless flag takes away the desktop's own title bar, so dragging and the accessible
    // role have to be supplied for this one.
    new TitleBarDrag(this, bar_);
    set_accessible_role(bar_, QAccessible::TitleBar);
    bar_->setAccessibleName(windowTitle());

    back_ = new GlyphButton(Glyph::kBack, GlyphButton::on_light(), bar_);
    back_->setObjectName("btn_back");
    back_->setGeometry(8, 5, 28, 28);
    back_->set_glyph_share(0.68);
    back_->set_words(QString::fromUtf8("后退"));
    refresh_ = new GlyphButton(Glyph::kRefresh, GlyphButton::on_light(), bar_);
    refresh_->setObjectName("btn_refresh");
    refresh_->setGeometry(45, 5, 28, 28);
    refresh_->set_glyph_share(0.68);
    refresh_->set_words(QString::fromUtf8("刷新"));

    title_ = new QLabel("Zemlo", bar_);
    title_->setObjectName("bq_title");
    title_->setGeometry(81, 7, 264, 24);
    title_->setTextFormat(Qt::PlainText);
    // Without this the label would take mouse presses meant for the bar under it.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette title_palette = title_->palette();
    title_palette.setColor(QPalette::WindowText, style::text());
    title_->setPalette(title_palette);
    style::set_font_px(title_, kTitleFontPx);

    minimise_ = new GlyphButton(Glyph::kMinimise, GlyphButton::on_light(), bar_);
    minimise_->setObjectName("最小化1");
    minimise_->setGeometry(896, 0, 46, 29);
    minimise_->set_glyph_share(0.5);
    minimise_->set_words(QString::fromUtf8("最小化"));
    close_ = new GlyphButton(Glyph::kClose, GlyphButton::on_light(true), bar_);
    close_->setObjectName("关闭1");
    close_->setGeometry(953, 0, 46, 29);
    close_->set_glyph_share(0.5);
    close_->set_words(QString::fromUtf8("关闭"));

    browser_area_ = new QWidget(this);
    browser_area_->setObjectName("popup_browser_area");
    // Starts at y 41, not 40: the row between is left free for the line paintEvent draws. The
    // height is 550 - 40 - 1 = 509.
    browser_area_->setGeometry(0, kBarHeight + 1, 1000, 550 - kBarHeight - 1);

    connect(back_, &QAbstractButton::clicked, this, [this] {
        if (actions_.back) actions_.back();
    });
    connect(refresh_, &QAbstractButton::clicked, this, [this] {
        if (actions_.refresh) actions_.refresh();
    });
    connect(minimise_, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(close_, &QAbstractButton::clicked, this, [this] {
        // Without a browser host there is no popup browser to stop: the window just hides.
        if (actions_.close_popup) {
            actions_.close_popup();
        } else {
            hide();
        }
    });

    attach_shadow(this, style::shadow(), style::kShadowSize);
    // Comes after every child has its geometry, since the numbers above are written for 100
    // percent.
    scale_window_tree(this, 100, percent);
}

void PopupWindow::set_title(const QString& title) {
    QFontMetrics metrics(title_->font());
    // Cut once, to the label's font and width at this moment; a later change of width does not cut
    // the text anew.
    title_->setText(metrics.elidedText(title, Qt::ElideRight, title_->width()));
    title_->setToolTip(title);
    // Read out whole, not cut to the bar's width.
    title_->setAccessibleName(title);
}

QString PopupWindow::title() const {
    // The label may hold a shortened text, so the whole title is read back from the tool tip.
    // Before the first set_title the tool tip is empty and the label's "Zemlo" is returned.
    return title_->toolTip().isEmpty() ? title_->text() : title_->toolTip();
}

void PopupWindow::closeEvent(QCloseEvent* event) {
    // Unlike `关闭1` this neither stops the popup browser nor reloads the main page.
    event->ignore();
    hide();
}

void PopupWindow::keyPressEvent(QKeyEvent* event) {
    // Escape reaches the window only when the page did not take it: it closes the window as the
    // desktop's close request does.
    if (event->key() == Qt::Key_Escape &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Ends in closeEvent, so the window is hidden and not destroyed. The keypad flag does not
        // count as a modifier, but Escape with Shift, Ctrl or Alt goes on to QWidget.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopupWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(style::line());
    painter.drawLine(0, bar_->height(), width(), bar_->height());
    painter.setPen(QColor(0xd4, 0xd8, 0xde));
    // A one-pixel outline reaches one pixel past the rectangle's size, so it is made smaller by
    // one: at a width of 1000 the right edge falls on x 999, the last visible column.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace zemlo
