// The core's UI thread on Qt: posted work runs as a queued call on the thread that created
// this object (the UI thread), in the order it was posted; work still queued when the object
// is destroyed is dropped.
//
// Thread: create and destroy on the UI thread; post from any thread.
#pragma once

#include <QObject>

#include "bridge/ui_thread.h"

namespace zemlo {

class QueuedUiThread final : public bridge::UiThread {
  public:
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(&context_, std::move(work), Qt::QueuedConnection);
    }

  private:
    QObject context_;
};

}  // namespace zemlo
