// The main window's own page while the service does not answer: what failed, the service's
// address as installed, how to start the package's own service where that is the address, a
// "重试" button and a countdown to the next automatic try. It lies
// over the browser area and fills it; it is a plain widget, so it loads nothing and no page
// script can reach the program through it.
//
// Thread: UI thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "bridge/service_outage.h"

class QLabel;
class QTimer;

namespace zemlo {

class FlatButton;

class ServiceOutagePage : public QWidget {
    Q_OBJECT
  public:
    // `retry` loads the service's page again; called by the button and when the countdown
    // ends.
    ServiceOutagePage(std::function<void()> retry, QWidget* area);

    // Shows the page over the area (again) for `outage` and starts its countdown; a
    // `start_hint` (how to start the service) is shown under the address.
    void show_outage(const bridge::ServiceOutage& outage, const std::string& start_hint = {});
    // The service answered: the page goes and its countdown stops.
    void hide_outage();

    // One second of the countdown (its timer calls it): the try comes when none is left.
    void tick();

    // Seconds left before the automatic try (0 while a try is under way).
    int seconds_left() const { return seconds_left_; }
    bool counting_down() const;
    QLabel* reason_label() const { return reason_; }
    QLabel* address_label() const { return address_; }
    // How to start the service, shown only when show_outage was given one.
    QLabel* hint_label() const { return hint_; }
    QLabel* state_label() const { return state_; }
    FlatButton* retry_button() const { return retry_button_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void try_now();

    std::function<void()> retry_;
    QLabel* reason_ = nullptr;
    QLabel* address_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* state_ = nullptr;
    FlatButton* retry_button_ = nullptr;
    QTimer* countdown_ = nullptr;
    int seconds_left_ = 0;
};

}  // namespace zemlo
