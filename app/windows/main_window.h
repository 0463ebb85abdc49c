// The main window: a borderless frame with its own top bar (logo, the tabs "我的云盘" and
// "传输列表", the settings, minimise and close buttons) and below it either the browser area
// `web1` or the download window with the transfer list, a widget of the window's body (never a
// window of its own, which a stacking window manager would put behind the main window at the
// first click, and which Wayland could not place over the main window at all). Its close request
// (the close button, the desktop's close) never ends the program: where the desktop shows a tray it
// hides the window, which the tray icon brings back; where there is no tray (GNOME without an
// extension) it minimises the window instead, so the window stays in the task bar or the
// overview and can always be reached. Quitting goes through the floating tray menu.
// From the keyboard, Tab walks the tabs (Space or Enter selects one), the bar's buttons and then
// the body; the first activation puts the focus in the body (the page); Escape is left to the
// page.
//
// Thread: UI thread only; other threads reach bring_to_front through ShellNotices.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string_view>

#include "shell/ui_scale.h"

class QLabel;
class QSizeGrip;

namespace zemlo {

class GlyphButton;
class PictureBox;
class TabLabel;

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Sizes and places the window and its controls for a UI scale (start-up step 6) and
    // centres the window on the screen. The layout's size is the smallest the window takes;
    // the user makes it larger with the grip in its lower right corner (the bar, its right-hand
    // buttons and the body follow the width and height).
    void apply_layout(const ui::MainWindowLayout& layout);

    // The place and size kept from an earlier run (`[system] main_window`, see
    // main_window_placement.h): used when it is on a screen there is now; otherwise the window
    // stays where apply_layout put it. True when the kept place was used.
    bool restore_placement(std::string_view kept);
    // The place and size to keep: the normal geometry, also while minimised or hidden.
    QRect placement() const;

    // Gives the two tab labels the private font face.
    void use_private_face();

    // Shows the window when hidden, restores it when minimised, raises and activates it.
    void bring_to_front();

    // True while the window is shown, not minimised, and it or a window it owns (a settings
    // window) is the active window.
    bool in_front() const;

    // The close request: hides the window when the desktop has a tray, minimises it otherwise.
    void close_to_background();
    // Tells whether the desktop shows a tray; asked at each close request, since a tray may
    // come or go while the program runs (default: QSystemTrayIcon::isSystemTrayAvailable).
    void set_tray_check(std::function<bool()> tray_available);

    // Tab 0 shows the browser area, tab 1 the download window. Selecting the selected tab
    // again changes nothing.
    void select_tab(int tab);
    int selected_tab() const { return selected_tab_; }

    // The download window (the transfer list) becomes part of the body, over the browser
    // area; a window of its own is made a widget of the body. Hiding it while the transfers
    // tab is selected (the list's own close button) selects the cloud tab.
    void set_download_window(QWidget* window);
    QWidget* download_window() const { return download_window_; }

    // The browser area `web1`; the main browser is created inside it.
    QWidget* content() const { return content_; }
    QWidget* bar() const { return bar_; }
    TabLabel* tab_label(int tab) const { return tab == 0 ? tab_cloud_ : tab_transfers_; }
    QLabel* tab_underline() const { return underline_; }
    GlyphButton* settings_button() const { return settings_; }
    GlyphButton* minimise_button() const { return minimise_; }
    GlyphButton* close_button() const { return close_; }
    QSizeGrip* size_grip() const { return grip_; }
    const ui::MainWindowLayout& layout() const { return layout_; }

    // True once the mouse has moved over the top bar: from then on the window can be dragged
    // by its bar's background.
    bool drag_anywhere() const { return drag_anywhere_; }

  signals:
    // `btn_show_config` was clicked.
    void settings_requested();
    // The window has been moved or resized and has then stayed put for a second.
    void placement_changed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void place_download_window();
    // Follows the window's size: the layout's controls, the right-hand ones moved by the
    // growth, the bar, its line and the body stretched.
    void fit_to_size();
    bool is_drag_surface(QObject* object) const;

    ui::MainWindowLayout layout_;
    QWidget* bar_ = nullptr;                // `zs`
    PictureBox* bar_background_ = nullptr;  // `pic_bg2`
    PictureBox* logo_ = nullptr;            // `pic_logo`
    TabLabel* tab_cloud_ = nullptr;         // `bq_yunpan`
    TabLabel* tab_transfers_ = nullptr;     // `bq_chuanshu`
    QLabel* underline_ = nullptr;           // `bq_tab_underline`
    GlyphButton* settings_ = nullptr;       // `btn_show_config`
    GlyphButton* minimise_ = nullptr;       // `最小化1`
    GlyphButton* close_ = nullptr;          // `关闭1`
    QLabel* bar_line_ = nullptr;            // `bq_line1`
    QWidget* content_ = nullptr;            // `web1`
    QSizeGrip* grip_ = nullptr;
    QTimer placement_settle_;
    QPointer<QWidget> download_window_;
    int selected_tab_ = 0;
    std::function<bool()> tray_available_;
    bool drag_anywhere_ = false;
    bool dragging_ = false;
    QPoint drag_offset_;
};

}  // namespace zemlo
