// The main window: a borderless frame with a top bar (logo, minimise and close buttons) and
// the content area below it. Its close request only hides it; quitting goes through
// Application::request_quit.
#pragma once

#include <QPoint>
#include <QWidget>

class QLabel;
class QPushButton;

namespace zemlo {

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Shows, restores when minimised, raises and activates the window.
    void BringToFront();

    // The area under the top bar that the browser fills.
    QWidget* content() const { return content_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QWidget* bar_ = nullptr;
    QWidget* content_ = nullptr;
    bool dragging_ = false;
    QPoint drag_offset_;
};

}  // namespace zemlo
