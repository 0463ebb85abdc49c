// The shell's message boxes, behind a small interface so windows can be tested with a fake.
// Boxes without a caption of their own carry "信息："; every box is modal for the whole
// program.
#pragma once

#include <QString>

class QWidget;

namespace zemlo {

class Prompter {
  public:
    virtual ~Prompter() = default;
    // A message with an OK button.
    virtual void inform(QWidget* owner, const QString& text) = 0;
    // A question with OK and Cancel; true for OK.
    virtual bool confirm(QWidget* owner, const QString& caption, const QString& text) = 0;
};

// The caption of boxes that name none.
QString default_caption();

// Real message boxes.
class MessageBoxPrompter : public Prompter {
  public:
    void inform(QWidget* owner, const QString& text) override;
    bool confirm(QWidget* owner, const QString& caption, const QString& text) override;
};

}  // namespace zemlo
