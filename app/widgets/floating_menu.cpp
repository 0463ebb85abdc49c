#include "app/widgets/floating_menu.h"

#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>

#include "app/widgets/flat_button.h"
#include "app/widgets/scale_window_tree.h"
#include "app/widgets/screen_area.h"
#include "shell/ui_scale.h"
#include "app/widgets/ui_style.h"

namespace zemlo {
namespace {

constexpr int kFontPx = 12;

// The right and bottom edges are exclusive, as a window rectangle's are.
bool strictly_inside(const QRect& r, const QPoint& p) {
    return p.x() > r.x() && p.x() < r.x() + r.width() && p.y() > r.y() &&
           p.y() < r.y() + r.height();
}

}  // namespace

FloatingMenu::FloatingMenu(int percent, std::function<QPoint()> cursor)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      cursor_(cursor ? std::move(cursor) : [] { return QCursor::pos(); }) {
    setObjectName("floating_menu");
    setWindowTitle("Zemlo");
    resize(90, 70);

    auto make = [this](const char* name, const char* text, int top) {
        auto* button = new FlatButton(QString::fromUtf8(text), FlatButton::plain(), this);
        button->setObjectName(name);
        button->setGeometry(0, top, 90, 20);
        button->setFocusPolicy(Qt::StrongFocus);
        style::set_font_px(button, kFontPx);
        return button;
    };
    main_ = make("btn_main", "主程序", 0);
    settings_ = make("btn_setting", "设置", 25);
    quit_ = make("btn_exit", "退出", 50);

    connect(main_, &QAbstractButton::clicked, this, [this] {
        close_menu();
        emit main_program_requested();
    });
    connect(settings_, &QAbstractButton::clicked, this, [this] {
        close_menu();
        emit settings_requested();
    });
    connect(quit_, &QAbstractButton::clicked, this, [this] {
        close_menu();
        emit quit_requested();
    });

    timer_.setObjectName("时钟1");
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &FloatingMenu::tick);

    scale_window_tree(this, 100, percent);
}

void FloatingMenu::open_at(const QPoint& cursor) {
    const ui::Point origin = ui::floating_menu_origin({cursor.x(), cursor.y()}, height());
    // Kept inside the screen's available area: a tray at an edge of the screen (or a panel)
    // would otherwise put part of the menu off the screen or under the panel.
    move(fit_inside(QRect(QPoint(origin.x, origin.y), size()), screen_area_at(cursor)));
    show();
    raise();
    main_->setFocus();
    activateWindow();
    outside_ticks_ = 0;
    timer_.start();
}

void FloatingMenu::close_menu() {
    timer_.stop();
    was_active_ = false;
    hide();
}

void FloatingMenu::tick() {
    if (strictly_inside(frameGeometry(), cursor_())) {
        outside_ticks_ = 0;
        return;
    }
    if (++outside_ticks_ >= 2) close_menu();
}

void FloatingMenu::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isVisible()) {
        // Only a loss of an activation it had closes the menu, not the moment before the
        // window manager first activates it.
        if (isActiveWindow()) {
            was_active_ = true;
        } else if (was_active_) {
            close_menu();
        }
    }
    QWidget::changeEvent(event);
}

void FloatingMenu::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close_menu();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FloatingMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // The separating lines between the entries, and a frame around the menu.
    painter.setPen(style::line());
    for (const QWidget* upper : {static_cast<QWidget*>(main_), static_cast<QWidget*>(settings_)}) {
        const int y = (upper->geometry().bottom() + 1 +
                       (upper == main_ ? settings_ : quit_)->geometry().top()) /
                      2;
        painter.drawLine(6, y, width() - 7, y);
    }
    painter.setPen(QColor(0xd4, 0xd8, 0xde));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace zemlo
