// A control drawn beside its label (a field after "默认保存位置：", a check box before
// "接管磁力链接") takes the label's words as the name assistive tools read out, and the label
// becomes the control's buddy, so the tools also know which text labels it. (Qt on Linux names a
// drop-down by its current value and tells its label by that relation alone.)
#pragma once

class QLabel;
class QWidget;

namespace zemlo {

// The name is the label's text without a closing colon.
void name_after_label(QWidget* control, QLabel* label);

}  // namespace zemlo
