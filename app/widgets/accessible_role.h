// The role assistive tools report for a widget whose class says too little about it: the bar a
// frameless window draws as its title bar (a plain widget), a label that works as a tab. The
// widget keeps its own name (setAccessibleName; a label without one is named by its text) and
// its own children; a tab reports whether it is the selected one from its "selected" property.
//
// Thread: UI thread only.
#pragma once

#include <QAccessible>

class QWidget;

namespace zemlo {

// To be called before the widget is first shown: assistive tools keep the first description
// of a widget they are given.
void set_accessible_role(QWidget* widget, QAccessible::Role role);

}  // namespace zemlo
