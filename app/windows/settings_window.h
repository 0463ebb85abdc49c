// The settings window "Tarvik下载器设置": the section "系统设置" with the magnet association
// check button and the switch for desktop notifications, and "下载设置" with the number of
// simultaneous downloads, the retry count and the default download folder. Every change is written
// through at once and confirmed with the toast "设置已保存"; closing the window loses nothing.
// Created each time it is opened and destroyed when closed. It has no default button: nothing waits
// to be confirmed, so Enter only presses the focused button (a section, the folder picker, close)
// or takes a typed number.
//
// Thread: UI thread only.
#pragma once

#include <QString>

#include <functional>

#include "app/widgets/folder_picker.h"
#include "app/widgets/small_window.h"

class QCheckBox;
class QComboBox;
class QSpinBox;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace zemlo {

class AssociationOperations;
class FlatButton;
class Prompter;
class SettingsStore;

struct SettingsWindowServices {
    SettingsStore* settings = nullptr;
    // Null while the association operations are not available: the check button is then
    // disabled rather than pretending to work.
    AssociationOperations* association = nullptr;
    // Receives max_down_num for the task table's running limit.
    std::function<void(int)> set_max_running;
    // Receives speed_limit (KiB/s, 0: none) for the download engines.
    std::function<void(int)> set_speed_limit;
    // Shows a toast: text, failure flag.
    std::function<void(const QString&, bool)> notice;
    FolderPicker pick_folder;
    Prompter* prompter = nullptr;
    int percent = 100;
};

class SettingsWindow : public SmallWindow {
    Q_OBJECT
  public:
    SettingsWindow(QWidget* owner, SettingsWindowServices services);

    // Section 0 ("system") or 1 ("down"); selecting the selected section does nothing.
    void select_section(int section);
    int section() const { return section_; }

    QCheckBox* magnet_check() const { return magnet_; }
    QCheckBox* desktop_notify_check() const { return desktop_notify_; }
    QComboBox* max_down_select() const { return max_down_; }
    QComboBox* retry_select() const { return retry_; }
    QSpinBox* speed_limit_input() const { return speed_limit_; }
    QLineEdit* save_dir() const { return save_dir_; }
    QWidget* select_dir_button() const { return select_dir_; }
    FlatButton* system_button() const { return system_button_; }
    FlatButton* down_button() const { return down_button_; }
    QLabel* section_marker() const { return marker_; }
    QStackedWidget* pages() const { return pages_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void on_max_down_changed(int index);
    void on_retry_changed(int index);
    void on_select_dir();
    void on_magnet_clicked(bool checked);
    void on_desktop_notify_clicked(bool checked);
    void on_speed_limit_changed(int kib_per_second);
    void saved();

    SettingsWindowServices services_;
    FlatButton* system_button_ = nullptr;  // `btn_set_system`
    FlatButton* down_button_ = nullptr;    // `btn_set_down`
    QLabel* marker_ = nullptr;             // `bq_btn_sel_bg`
    QLabel* border_ = nullptr;             // `bq_border`
    QStackedWidget* pages_ = nullptr;      // `选择夹1`
    QCheckBox* magnet_ = nullptr;          // `radio_magnet_scheme`
    QLabel* magnet_label_ = nullptr;
    QCheckBox* desktop_notify_ = nullptr;  // `radio_desktop_notify`, with its own label
    QLabel* desktop_notify_label_ = nullptr;
    QComboBox* max_down_ = nullptr;    // `select_max_down_num`
    QComboBox* retry_ = nullptr;       // `select_retry_num`
    QSpinBox* speed_limit_ = nullptr;  // `input_speed_limit`: KiB/s, 0 for none
    QLineEdit* save_dir_ = nullptr;    // `input_save_dir`
    QWidget* select_dir_ = nullptr;    // `btn_select_dir`
    int section_ = 0;
};

}  // namespace zemlo
