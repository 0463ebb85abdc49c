// The update notice "新版本": shown at start-up when the service offers a newer client, with
// its release notes; "立即更新" opens the download page in the desktop's web browser and ends
// the program, the close button (and Escape) just closes the notice. "立即更新" is the default
// button.
//
// Thread: UI thread only.
#pragma once

#include <QString>

#include <functional>

#include "app/widgets/small_window.h"
#include "shell/update_check.h"

class QLabel;

namespace zemlo {

class FlatButton;

struct UpdateNoticeServices {
    // Opens a web address with the desktop's handler.
    std::function<void(const QString&)> open_url;
    // Ends the program (exit code 0, no exit confirmation).
    std::function<void()> quit;
    int percent = 100;
};

class UpdateNotice : public SmallWindow {
    Q_OBJECT
  public:
    UpdateNotice(QWidget* owner, const UpdateOffer& offer, UpdateNoticeServices services);

    // "立即更新": opens the update page when it is an http or https address, then quits.
    void update_now();

    const QString& page_url() const { return page_url_; }
    QLabel* notes() const { return notes_; }
    FlatButton* update_button() const { return update_; }

  private:
    UpdateNoticeServices services_;
    QString page_url_;
    QLabel* notes_label_ = nullptr;  // `标签2`
    QLabel* notes_ = nullptr;        // `bq_notice`
    FlatButton* update_ = nullptr;   // `btn_update`
};

// Start-up's loading of the notice: when `offer` offers an update, creates the notice owned by
// `owner`, shows it and returns it (it deletes itself when closed); otherwise returns nullptr.
UpdateNotice* load_update_notice(QWidget* owner, const UpdateOffer& offer,
                                 UpdateNoticeServices services);

}  // namespace zemlo
