// A tab drawn as a coloured label (the main window's "我的云盘" and "传输列表"): a left click,
// or Space, Enter or Return while it has the keyboard focus, asks for it to be selected; the
// owner colours it and tells it whether it is the selected one. Assistive tools see a page tab
// named by its text, selected or not.
//
// Thread: UI thread only.
#pragma once

#include <QLabel>

namespace zemlo {

class TabLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool selected READ is_selected)
  public:
    TabLabel(const QString& text, QWidget* parent);

    void set_selected(bool selected);
    bool is_selected() const { return selected_; }

  signals:
    void activated();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    bool selected_ = false;
};

}  // namespace zemlo
