/*
 * Covers an area with a plain page of labels and a retry button, and counts down to the next try.
 * show_outage fills the labels and starts the one-second timer, tick lowers seconds_left_, and
 * both the last tick and the button end in try_now, which stops the count and calls the callback.
 * The page stays up during a try, until hide_outage removes it or another show_outage starts a new
 * count.
 */
#include "app/windows/service_outage_page.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "app/widgets/flat_button.h"

namespace zemlo {
namespace {

QLabel* text_label(QWidget* parent, const char* style) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    // Shown as written: an address or a reason is never taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QString::fromLatin1(style));
    return label;
}

}  // namespace

// The area becomes the page's parent and must not be null, since the event filter is installed on
// it below.
ServiceOutagePage::ServiceOutagePage(std::function<void()> retry, QWidget* area)
    : QWidget(area), retry_(std::move(retry)) {
    setObjectName("service_outage");
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);

    auto* title = text_label(this, "color: #333333; font-size: 20px; font-weight: bold;");
    title->setText(QStringLiteral("无法连接到云盘服务"));
    reason_ = text_label(this, "color: #555555; font-size: 14px;");
    address_ = text_label(this, "color: #888888; font-size: 13px;");
    hint_ = text_label(this, "color: #333333; font-size: 13px;");
    // A hidden label takes no room in the layout, so there is no gap where the hint would be.
    hint_->hide();
    state_ = text_label(this, "color: #888888; font-size: 13px;");
    retry_button_ = new FlatButton(QStringLiteral("重试"), FlatButton::primary(), this);
    retry_button_->setFixedSize(120, 36);
    connect(retry_button_, &QAbstractButton::clicked, this, [this] { try_now(); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(12);
    // Two parts of the free height go above the content and three below, which sets it a little
    // over the middle.
    column->addStretch(2);
    column->addWidget(title);
    column->addWidget(reason_);
    column->addWidget(address_);
    column->addWidget(hint_);
    column->addSpacing(12);
    column->addWidget(retry_button_, 0, Qt::AlignHCenter);
    column->addWidget(state_);
    column->addStretch(3);

    countdown_ = new QTimer(this);
    countdown_->setInterval(1000);
    connect(countdown_, &QTimer::timeout, this, [this] { tick(); });

    // The page always covers the whole area, whatever its size.
    area->installEventFilter(this);
    hide();
}

void ServiceOutagePage::show_outage(const bridge::ServiceOutage& outage,
                                    const std::string& start_hint) {
    reason_->setText(QString::fromStdString(bridge::outage_reason(outage.failure)));
    address_->setText(QStringLiteral("服务地址：") + QString::fromStdString(outage.address));
    hint_->setText(QString::fromStdString(start_hint));
    hint_->setVisible(!start_hint.empty());
    seconds_left_ = outage.retry_seconds;
    state_->setText(QStringLiteral("%1 秒后自动重试").arg(seconds_left_));
    // Starting a running timer restarts it, so a new outage gets a full first second.
    countdown_->start();
    if (parentWidget()) setGeometry(parentWidget()->rect());
    show();
    // Siblings added to the area after this page would otherwise lie above it.
    raise();
}

void ServiceOutagePage::hide_outage() {
    countdown_->stop();
    seconds_left_ = 0;
    hide();
}

bool ServiceOutagePage::counting_down() const { return countdown_->isActive(); }

void ServiceOutagePage::tick() {
    // With 3 seconds the state shows 3, 2, 1 and the third tick tries. A count of 0 or less tries
    // on the first tick.
    if (--seconds_left_ > 0) {
        state_->setText(QStringLiteral("%1 秒后自动重试").arg(seconds_left_));
        return;
    }
    try_now();
}

void ServiceOutagePage::try_now() {
    // Everything is reset before the callback runs, because the callback may call show_outage
    // itself and its new countdown must not be stopped afterwards.
    countdown_->stop();
    seconds_left_ = 0;
    // The button stays: pressed again, it starts the load afresh.
    state_->setText(QStringLiteral("正在连接…"));
    if (retry_) retry_();
}

bool ServiceOutagePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // The event is only watched, not consumed, so the area still handles its own resize.
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace zemlo
