// The batch-download window "下载设置": the page opens it before it sends a batch of downloads;
// the user confirms or picks the folder, and "开始下载" stores it as the default folder,
// creates it when missing and tells the page to start. Loaded hidden at start-up and
// afterwards only shown and hidden. "开始下载" is the default button (Enter); Escape, like the
// close button, gives the batch up.
//
// Thread: UI thread only.
#pragma once

#include <functional>
#include <string>

#include "app/widgets/folder_picker.h"
#include "app/widgets/small_window.h"

class QLabel;
class QLineEdit;

namespace zemlo {

class FlatButton;
class Prompter;
class SettingsStore;

struct BatchDownloadServices {
    SettingsStore* settings = nullptr;
    // Runs a script in the main browser's page.
    std::function<void(const std::string&)> run_page_script;
    FolderPicker pick_folder;
    Prompter* prompter = nullptr;
    int percent = 100;
};

class BatchDownloadWindow : public SmallWindow {
    Q_OBJECT
  public:
    BatchDownloadWindow(QWidget* owner, BatchDownloadServices services);

    // Fills the folder with the `save_path` setting and shows the window.
    void show_batch_download_window();

    // "开始下载".
    void start_batch();

    QLineEdit* save_dir() const { return save_dir_; }
    QWidget* select_dir_button() const { return select_dir_; }
    FlatButton* start_button() const { return start_; }

  private:
    void on_select_dir();

    BatchDownloadServices services_;
    QLabel* folder_label_ = nullptr;  // `标签3`
    QLineEdit* save_dir_ = nullptr;   // `input_save_dir`
    QWidget* select_dir_ = nullptr;   // `btn_select_dir`
    FlatButton* start_ = nullptr;     // `btn_start_batch_download`
};

}  // namespace zemlo
