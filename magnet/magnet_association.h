// The association operations of Zemlo: the query while the settings load, "set" and "del"
// for the settings window, and the start-up check that offers to repair a missing
// association.
//
// Thread: everything here is called on the UI thread, which owns the settings record. The
// three operations wait for `linkward` there, keeping the UI live through the UI pause. The
// start-up check asks without blocking the UI thread, and after an OK runs "set" and "get"
// on a thread of its own, which touches only files and processes and hands the result back
// to the UI thread.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>

#include "magnet/association_repair.h"

namespace zemlo::magnet {

// What the association needs from the user interface.
class AssociationUi {
  public:
    virtual ~AssociationUi() = default;
    // Shows a question with OK and Cancel, titled `title`, without blocking the calling
    // thread; `answered` runs on the UI thread with true for OK. UI thread.
    virtual void ask(std::string_view title, std::string_view text,
                     std::function<void(bool)> answered) = 0;
    // Runs `work` on the UI thread soon; dropped when the user interface is gone. Any thread.
    virtual void post(std::function<void()> work) = 0;
    // A toast in the default duration. UI thread.
    virtual void show_toast(std::string_view text, bool failure) = 0;
};

inline constexpr std::string_view kCheckTitle = "磁力关联出错";
inline constexpr std::string_view kCheckQuestion =
    "检测到您未关联磁力链接，是否立即进行关联？（可直接点击磁力链接调起Zemlo）";
inline constexpr std::string_view kAssociatedText = "关联成功！";
inline constexpr std::string_view kNotAssociatedText =
    "关联失败！可能有杀毒软件拦截，请关掉并重试！";

class MagnetAssociation {
  public:
    // `ui_pause` keeps the UI thread's events going for the given time.
    MagnetAssociation(SettingsStore& settings, Linkward& linkward, AssociationUi& ui,
                      Pause ui_pause);
    // Gives the check's wait up and joins its thread.
    ~MagnetAssociation();
    MagnetAssociation(const MagnetAssociation&) = delete;
    MagnetAssociation& operator=(const MagnetAssociation&) = delete;

    // `query_association`: "get" and the answer; the record is not changed (loading reads
    // the file afterwards).
    bool query_association();
    // `set_association`: "set", then the query; the record takes apply_set and is saved.
    // Returns whether the association now points at this installation.
    bool set_association();
    // `remove_association`: "del"; the record takes apply_declined and is saved.
    void remove_association();

    // `association_check`: when association_check_asks, asks; Cancel records the refusal,
    // OK runs "set" and the query on the check's thread, then records the result, saves
    // and shows the success or failure toast. Returns at once.
    void association_check();

    // Waits until a running check has handed its result over (tests).
    void join_check();

  private:
    void repair();

    SettingsStore& settings_;
    AssociationRepair repair_;
    AssociationUi& ui_;
    Pause ui_pause_;
    std::atomic<bool> stopping_{false};
    std::thread check_thread_;  // the check's "set" and query; joined by the destructor
};

}  // namespace zemlo::magnet
