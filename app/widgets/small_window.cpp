#include "app/widgets/small_window.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include "app/widgets/accessible_role.h"
#include "app/widgets/glyph_button.h"
#include "app/widgets/scale_window_tree.h"
#include "app/widgets/title_bar_drag.h"
#include "app/widgets/ui_style.h"
#include "app/widgets/window_shadow.h"

namespace zemlo {
namespace {

constexpr int kBarHeight = 40;
constexpr int kTitleFontPx = 15;

}  // namespace

SmallWindow::SmallWindow(QWidget* owner, const QSize& design, const QString& title,
                         const QString& close_name, const QRect& close_rect)
    : QWidget(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    resize(design);
    // The title bar is drawn here, so the window manager (task bar, window switcher) and
    // assistive tools learn the window's name only from its title.
    setWindowTitle(title);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    bar_ = new QWidget(this);
    bar_->setObjectName("bg_bar");
    bar_->setGeometry(0, 0, design.width(), kBarHeight);
    bar_->setAutoFillBackground(true);
    QPalette bar_palette = bar_->palette();
    bar_palette.setColor(QPalette::Window, style::tab_selected());
    bar_->setPalette(bar_palette);
    set_accessible_role(bar_, QAccessible::TitleBar);
    bar_->setAccessibleName(title);
    new TitleBarDrag(this, bar_);

    title_ = new QLabel(title, bar_);
    title_->setObjectName("标签1");
    title_->setGeometry(8, 8, 150, 24);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette title_palette = title_->palette();
    title_palette.setColor(QPalette::WindowText, Qt::white);
    title_->setPalette(title_palette);
    style::set_font_px(title_, kTitleFontPx);

    close_ = new GlyphButton(Glyph::kClose, GlyphButton::on_accent(true), bar_);
    close_->setObjectName(close_name);
    close_->setGeometry(close_rect);
    close_->set_glyph_share(0.5);
    close_->set_words(QString::fromUtf8("关闭"));
}

void SmallWindow::finish(int percent) {
    // The bar's close button is made first but is reached last, after the window's own
    // controls. A control made of parts (a spin box and its text field) is placed as a whole.
    auto whole = [this](QWidget* w) {
        for (QWidget* up = w->parentWidget(); up && up != this; up = up->parentWidget()) {
            if (up->focusPolicy() != Qt::NoFocus) return false;
        }
        return true;
    };
    QWidget* last = nullptr;
    for (QWidget* w = close_->nextInFocusChain(); w != close_; w = w->nextInFocusChain()) {
        if (w != this && isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && whole(w)) {
            last = w;
        }
    }
    if (last) setTabOrder(last, close_);
    attach_shadow(this, style::shadow(), style::kShadowSize);
    scale_window_tree(this, 100, percent);
}

void SmallWindow::show_centred() {
    QRect area;
    QWidget* owner = parentWidget();
    if (owner && owner->isVisible() && !owner->isMinimized()) {
        area = owner->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) {
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    show();
    raise();
    activateWindow();
}

void SmallWindow::keyPressEvent(QKeyEvent* event) {
    // Keys reach the window when the focused control leaves them: a button takes Enter itself.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        close();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        modifiers == Qt::NoModifier && default_button_ && default_button_->isEnabled() &&
        !event->isAutoRepeat()) {
        default_button_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SmallWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QColor(0xd4, 0xd8, 0xde));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace zemlo
