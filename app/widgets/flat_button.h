// A flat text button painted by the shell itself: a filled background that changes on hover
// and press, centred text, optional rounded corners. Used for the primary buttons ("开始下载",
// "立即更新"), the settings window's section buttons and the floating menu's entries. Its
// text is also the name assistive tools read out.
#pragma once

#include <QColor>

#include "app/widgets/painted_button.h"

namespace zemlo {

class FlatButton : public PaintedButton {
    Q_OBJECT
  public:
    struct Look {
        QColor background;
        QColor background_hover;
        QColor background_pressed;
        QColor text;
        QColor text_hover;
        double radius = 0;  // at design scale; grows with the button's height
    };

    FlatButton(const QString& text, const Look& look, QWidget* parent = nullptr);

    // The filled blue button of a window's main action.
    static Look primary();
    // A flat entry on a light background (menu entries, section buttons).
    static Look plain();

    void set_look(const Look& look);
    const Look& look() const { return look_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Look look_;
};

}  // namespace zemlo
