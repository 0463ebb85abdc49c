// A picture box: shows one of the shell's pictures stretched smoothly over its whole rectangle,
// taking the sharper drawing when the box is large on the screen.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace zemlo {

class PictureBox : public QWidget {
    Q_OBJECT
  public:
    PictureBox(const QString& asset, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString asset_;
    QImage image_;
    int loaded_for_ = -1;
};

}  // namespace zemlo
