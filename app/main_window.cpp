/*
 * Builds the window by hand because it has no system frame: the bar supplies the buttons and the
 * drag handle, and the content area takes the rest. A left press on the bar records where the
 * window was gripped, moves then keep that grip under the pointer, and a release ends the drag.
 * The close button and a close request both end in hide(), and BringToFront() undoes either that
 * or minimising.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace zemlo {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle("Zemlo");
    setObjectName("main_window");
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    resize(1100, 600);

    bar_ = new QWidget(this);
    bar_->setObjectName("zs");
    bar_->setFixedHeight(75);
    bar_->setAutoFillBackground(true);
    bar_->setStyleSheet("#zs { background: #ffffff; border-bottom: 1px solid #e6e6e6; }");

    auto* logo = new QLabel("Zemlo", bar_);
    logo->setObjectName("pic_logo");
    logo->setStyleSheet("font-size: 24px; font-weight: 600; color: #4699ff;");

    auto* minimise = new QPushButton(QString::fromUtf8("—"), bar_);
    minimise->setObjectName("最小化1");
    minimise->setFixedSize(45, 29);
    minimise->setFlat(true);
    connect(minimise, &QPushButton::clicked, this, &QWidget::showMinimized);

    auto* close = new QPushButton(QString::fromUtf8("✕"), bar_);
    close->setObjectName("关闭1");
    close->setFixedSize(45, 29);
    close->setFlat(true);
    connect(close, &QPushButton::clicked, this, &QWidget::hide);

    auto* bar_layout = new QHBoxLayout(bar_);
    bar_layout->setContentsMargins(10, 15, 20, 15);
    bar_layout->addWidget(logo);
    bar_layout->addStretch(1);
    bar_layout->addWidget(minimise);
    bar_layout->addWidget(close);

    content_ = new QWidget(this);
    content_->setObjectName("web1");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    // The stretch gives the content all the height the bar leaves: 525 of the initial 600.
    layout->addWidget(content_, 1);
}

void MainWindow::BringToFront() {
    show();
    // Only for a minimised window, as showNormal() would also undo a maximised state.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window lives on in the tray; only quitting destroys it.
    event->ignore();
    hide();
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton &&
        bar_->geometry().contains(event->position().toPoint())) {
        dragging_ = true;
        // With the window at (200, 100) and a press at (260, 130) the offset is (60, 30); a move
        // to (300, 150) then puts the window at (240, 120).
        drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - drag_offset_);
    }
    QWidget::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

}  // namespace zemlo
