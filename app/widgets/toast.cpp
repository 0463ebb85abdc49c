/*
 * Sizes, places and times the notice strip. show_toast fits the window to the message, resets the
 * counter and starts the one-second timer; tick then counts up and ends the display, while a left
 * press on the label hides it sooner. The fill colour follows failure_, which show_toast sets
 * before asking for a repaint.
 */
#include "app/widgets/toast.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "shell/ui_scale.h"
#include "app/widgets/ui_style.h"

namespace zemlo {
namespace {

constexpr int kDesignHeight = 35;
constexpr int kFontPx = 13;
constexpr double kOpacity = 220.0 / 255.0;

}  // namespace

Toast::Toast(QWidget* owner, int percent)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      owner_(owner),
      percent_(percent) {
    setObjectName("Toast");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowOpacity(kOpacity);
    resize(ui::scale_trunc(200, percent_), ui::scale_trunc(kDesignHeight, percent_));

    text_ = new QLabel(this);
    text_->setObjectName("bq_txt");
    text_->setAlignment(Qt::AlignCenter);
    text_->setAttribute(Qt::WA_TranslucentBackground);
    text_->setStyleSheet("color: white; background: transparent;");
    style::set_font_px(text_, ui::scale_trunc(kFontPx, percent_));
    // The label covers nearly the whole strip and receives the clicks, so they are caught there.
    text_->installEventFilter(this);

    timer_.setObjectName("时钟1");
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &Toast::tick);
}

void Toast::show_toast(const QString& message, bool failure, int seconds) {
    text_->setText(message);
    const int width = ui::toast_width(message.toStdString(), percent_);
    const int height = ui::scale_trunc(kDesignHeight, percent_);
    resize(width, height);
    // The label leaves 5 pixels free on the left and on the right.
    text_->setGeometry(5, 0, width - 10, height);
    failure_ = failure;
    duration_ = seconds;
    // Counting from 1 makes the display one period shorter than the number: with 4 seconds, the
    // ticks reach 2, 3 and 4, and the toast hides after about three.
    counter_ = 1;
    if (owner_) {
        // Centred on the main window; the top is fixed relative to its bottom edge.
        const QRect main = owner_->frameGeometry();
        move(main.x() + (main.width() - width) / 2, ui::toast_top(main.y(), main.height()));
    }
    update();
    // Starting a running timer restarts its period, so a replacing message gets a full first
    // second.
    timer_.start();
    show();
    raise();
}

void Toast::tick() {
    ++counter_;
    // A duration of 1 or less ends at the first tick.
    if (counter_ >= duration_) {
        hide();
        timer_.stop();
    }
}

bool Toast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Hidden at once; the timer counts on and stops at the duration.
        hide();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void Toast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), failure_ ? style::toast_failure() : style::toast_success());
}

}  // namespace zemlo
