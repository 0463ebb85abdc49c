// The toast: a small timed notice strip near the bottom of the main window, blue for a success
// and red for a failure. Loaded once at start-up and afterwards only shown and hidden.
//
// Thread: UI thread only; other threads reach it through ShellNotices.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace zemlo {

class Toast : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kDefaultSeconds = 4;

    // `owner` is the main window: the toast is placed relative to it. `percent` is the UI
    // scale percentage after the 96 rule.
    Toast(QWidget* owner, int percent);

    // Shows `message`; the toast hides itself when its tick counter, which starts at 1 and
    // grows every second, reaches `seconds`. A toast shown while another is visible replaces
    // its text, colour and duration and restarts the count.
    void show_toast(const QString& message, bool failure, int seconds = kDefaultSeconds);

    // One timer period: counts up; at the duration hides the toast and stops the timer.
    void tick();

    int duration() const { return duration_; }
    int counter() const { return counter_; }
    bool failure() const { return failure_; }
    bool timer_running() const { return timer_.isActive(); }
    QLabel* label() const { return text_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QPointer<QWidget> owner_;
    int percent_;
    QLabel* text_ = nullptr;  // `bq_txt`
    QTimer timer_;            // `时钟1`
    int duration_ = kDefaultSeconds;
    int counter_ = 0;
    bool failure_ = false;
};

}  // namespace zemlo
