/*
 * Builds the main window's controls and keeps three things in step: geometry, the selected tab and
 * dragging. apply_layout stores a layout, and fit_to_size derives positions from it again at each
 * resize, so layout_ must be set before any resize. select_tab decides whether the browser area or
 * the download window is visible, and the event filter calls it back when the download window
 * hides itself. The same filter watches the bar and its surroundings to move the window. Moves and
 * resizes of the visible window restart one timer, whose timeout reports the new placement.
 */
#include "app/windows/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSizeGrip>
#include <QSystemTrayIcon>
#include <QWindow>

#include "app/widgets/accessible_role.h"
#include "app/widgets/glyph_button.h"
#include "app/widgets/picture_box.h"
#include "app/widgets/screen_area.h"
#include "app/widgets/tab_label.h"
#include "app/widgets/ui_style.h"
#include "app/windows/main_window_placement.h"

namespace zemlo {
namespace {

QRect to_qrect(const ui::Rect& r) { return QRect(r.left, r.top, r.width, r.height); }

void set_text_colour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle("Zemlo");
    setObjectName("main_window");
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    // Qt does not clear the background before painting, so paintEvent must fill the whole window.
    setAttribute(Qt::WA_OpaquePaintEvent);

    bar_ = new QWidget(this);
    bar_->setObjectName("zs");
    bar_->setAutoFillBackground(true);
    QPalette bar_palette = bar_->palette();
    bar_palette.setColor(QPalette::Window, Qt::white);
    bar_->setPalette(bar_palette);
    // Without tracking, the bar would get mouse moves only while a button is held, and the event
    // filter could not see the pointer passing over it.
    bar_->setMouseTracking(true);
    set_accessible_role(bar_, QAccessible::TitleBar);
    bar_->setAccessibleName(windowTitle());

    bar_background_ = new PictureBox("bar_background", bar_);
    bar_background_->setObjectName("pic_bg2");

    // The event filter lets a tab label turn dragging on when the mouse passes over it. A press on
    // the label still selects the tab, since is_drag_surface leaves the labels out.
    auto make_tab = [this](const char* name, const char* text, int tab) {
        auto* label = new TabLabel(QString::fromUtf8(text), bar_);
        label->setObjectName(name);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->installEventFilter(this);
        connect(label, &TabLabel::activated, this, [this, tab] { select_tab(tab); });
        return label;
    };
    tab_cloud_ = make_tab("bq_yunpan", "我的云盘", 0);
    tab_transfers_ = make_tab("bq_chuanshu", "传输列表", 1);
    // Set by hand to match selected_tab_ = 0: select_tab(0) would return at once, as that tab
    // already counts as selected. The text colours below are set directly for the same reason.
    tab_cloud_->set_selected(true);

    underline_ = new QLabel(bar_);
    underline_->setObjectName("bq_tab_underline");
    underline_->setAutoFillBackground(true);
    QPalette underline_palette = underline_->palette();
    underline_palette.setColor(QPalette::Window, style::tab_selected());
    underline_->setPalette(underline_palette);

    settings_ = new GlyphButton(Glyph::kSettings, GlyphButton::on_light(), bar_);
    settings_->setObjectName("btn_show_config");
    settings_->set_words(QString::fromUtf8("设置"));
    settings_->set_glyph_share(0.68);
    minimise_ = new GlyphButton(Glyph::kMinimise, GlyphButton::on_light(), bar_);
    minimise_->setObjectName("最小化1");
    minimise_->set_words(QString::fromUtf8("最小化"));
    close_ = new GlyphButton(Glyph::kClose, GlyphButton::on_light(true), bar_);
    close_->setObjectName("关闭1");
    close_->set_words(QString::fromUtf8("关闭"));
    close_->setAccessibleDescription(QString::fromUtf8("关闭窗口，Zemlo 在后台继续运行"));
    connect(settings_, &QAbstractButton::clicked, this, &MainWindow::settings_requested);
    connect(minimise_, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    // The program keeps running in the tray, or minimised where there is none.
    connect(close_, &QAbstractButton::clicked, this, &MainWindow::close_to_background);

    logo_ = new PictureBox("logo", this);
    logo_->setObjectName("pic_logo");

    bar_line_ = new QLabel(this);
    bar_line_->setObjectName("bq_line1");
    bar_line_->setAutoFillBackground(true);
    QPalette line_palette = bar_line_->palette();
    line_palette.setColor(QPalette::Window, style::line());
    bar_line_->setPalette(line_palette);

    content_ = new QWidget(this);
    content_->setObjectName("web1");

    grip_ = new QSizeGrip(this);
    grip_->setObjectName("size_grip");
    grip_->resize(grip_->sizeHint());

    // Each start() begins the second anew, so a long drag gives one placement_changed after the
    // last move, not one for each step.
    placement_settle_.setSingleShot(true);
    placement_settle_.setInterval(1000);
    connect(&placement_settle_, &QTimer::timeout, this, &MainWindow::placement_changed);

    for (QWidget* surface : {bar_, static_cast<QWidget*>(bar_background_),
                             static_cast<QWidget*>(logo_), static_cast<QWidget*>(bar_line_)}) {
        surface->installEventFilter(this);
    }
    // The window filters its own events too, so that its bare background can serve as a drag
    // surface.
    installEventFilter(this);

    set_text_colour(tab_cloud_, style::tab_selected());
    set_text_colour(tab_transfers_, style::tab_normal());
    // Gives layout_ usable values from the start; a later apply_layout with another scale replaces
    // them.
    apply_layout(ui::main_window_layout(100));
}

void MainWindow::apply_layout(const ui::MainWindowLayout& layout) {
    // Stored before the resize below, because resizeEvent calls fit_to_size, which measures the
    // growth against layout_.
    layout_ = layout;
    // With the layout's size as the minimum, the growth computed in fit_to_size does not go below
    // zero.
    setMinimumSize(layout.window.width, layout.window.height);
    resize(layout.window.width, layout.window.height);
    bar_->setGeometry(to_qrect(layout.bar));
    logo_->setGeometry(to_qrect(layout.logo));
    bar_background_->setGeometry(to_qrect(layout.bar_background));
    tab_cloud_->setGeometry(to_qrect(layout.tab_cloud));
    tab_transfers_->setGeometry(to_qrect(layout.tab_transfers));
    for (QLabel* tab : {tab_cloud_, tab_transfers_}) {
        QFont font = tab->font();
        font.setPixelSize(layout.tab_font_px);
        tab->setFont(font);
    }
    underline_->setGeometry(to_qrect(layout.tab_underline));
    // The layout gives the underline's height and top, but x comes from the selected tab, so a new
    // layout applied on the transfers tab keeps the line under that tab.
    underline_->move(tab_label(selected_tab_)->x(), layout.tab_underline.top);
    settings_->setGeometry(to_qrect(layout.settings_button));
    minimise_->setGeometry(to_qrect(layout.minimise_button));
    close_->setGeometry(to_qrect(layout.close_button));
    bar_line_->setGeometry(to_qrect(layout.bar_line));
    content_->setGeometry(to_qrect(layout.content));
    // The logo and the line are siblings of the bar, not its children; raising them keeps the bar
    // from covering them where they overlap.
    logo_->raise();
    bar_line_->raise();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres within the area left free by panels. For an area at (0, 30) of 1920 x 1050 and a
        // window of 1000 x 700, x is 460 and y is 30 + 175 = 205.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    // Called directly because a hidden widget gets its resize event only when shown, and an
    // unchanged size sends none.
    fit_to_size();
}

bool MainWindow::restore_placement(std::string_view kept) {
    // Uses the bar height and minimum size set by apply_layout, so the layout for the current
    // scale must be applied first.
    const std::optional<QRect> placement =
        restorable_placement(kept, screen_areas(), layout_.bar.height, minimumSize());
    if (!placement) return false;
    setGeometry(*placement);
    return true;
}

QRect MainWindow::placement() const {
    // While maximised or full screen, geometry() is the enlarged size; normalGeometry() is the one
    // to return to.
    return isMaximized() || isFullScreen() ? normalGeometry() : geometry();
}

void MainWindow::fit_to_size() {
    // Growth is measured from the layout, not from the last size, so repeated calls do not add up.
    // With a layout width of 1000 and a window width of 1200, grow_x is 200 and a button at left
    // 900 moves to 1100.
    const int grow_x = width() - layout_.window.width;
    const int grow_y = height() - layout_.window.height;
    bar_->resize(width(), layout_.bar.height);
    bar_line_->resize(width(), layout_.bar_line.height);
    for (auto [button, rect] :
         {std::pair{settings_, layout_.settings_button},
          std::pair{minimise_, layout_.minimise_button}, std::pair{close_, layout_.close_button}}) {
        button->move(rect.left + grow_x, rect.top);
    }
    content_->resize(layout_.content.width + grow_x, layout_.content.height + grow_y);
    // Must follow the resize of content_, whose geometry the download window copies.
    place_download_window();
    grip_->move(width() - grip_->width(), height() - grip_->height());
    grip_->raise();
}

void MainWindow::use_private_face() {
    style::use_private_face(tab_cloud_);
    style::use_private_face(tab_transfers_);
}

void MainWindow::bring_to_front() {
    if (isHidden()) show();
    // Clears only the minimised bit, so a window that was maximised before comes back maximised.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    update();
}

bool MainWindow::in_front() const {
    if (!isVisible() || isMinimized()) return false;
    // Climbs from the active window to the window that owns it, and so on: a dialog opened from a
    // settings window leads back here through its parents. When another program is active,
    // activeWindow() is null and the result is false.
    for (const QWidget* w = QApplication::activeWindow(); w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        if (w == this) return true;
    }
    return false;
}

void MainWindow::close_to_background() {
    const bool tray =
        tray_available_ ? tray_available_() : QSystemTrayIcon::isSystemTrayAvailable();
    if (tray) {
        hide();
    } else {
        showMinimized();
    }
}

void MainWindow::set_tray_check(std::function<bool()> tray_available) {
    // An empty function brings back the default check in close_to_background.
    tray_available_ = std::move(tray_available);
}

void MainWindow::select_tab(int tab) {
    // Other numbers are ignored; 1 - tab below names the other tab only for 0 and 1.
    if (tab != 0 && tab != 1) return;
    if (tab == selected_tab_) return;
    // Remembered first: hiding the list below must not read as the list closing itself.
    selected_tab_ = tab;
    set_text_colour(tab_label(tab), style::tab_selected());
    set_text_colour(tab_label(1 - tab), style::tab_normal());
    tab_cloud_->set_selected(tab == 0);
    tab_transfers_->set_selected(tab == 1);
    underline_->move(tab_label(tab)->x(), underline_->y());
    content_->setVisible(tab == 0);
    if (download_window_) download_window_->setVisible(tab == 1);
}

void MainWindow::set_download_window(QWidget* window) {
    // Once replaced, the old window can hide without changing the selected tab. Passing nullptr
    // just ends the link.
    if (download_window_) download_window_->removeEventFilter(this);
    download_window_ = window;
    if (!download_window_) return;
    // setParent turns a top-level window into a plain child widget and hides it, which is why its
    // visibility is set again at the end.
    if (download_window_->parentWidget() != this || download_window_->isWindow()) {
        download_window_->setParent(this);
    }
    download_window_->installEventFilter(this);
    place_download_window();
    download_window_->setVisible(selected_tab_ == 1);
}

void MainWindow::place_download_window() {
    if (!download_window_) return;
    // Both widgets are children of this window, so the geometry carries over without conversion.
    download_window_->setGeometry(content_->geometry());
    // The top bar's line and the size grip stay drawn over the body.
    bar_line_->raise();
    grip_->raise();
}

// The tabs and the bar's buttons are not listed, so a press on them stays a click and never starts
// a drag.
bool MainWindow::is_drag_surface(QObject* object) const {
    return object == this || object == bar_ || object == bar_background_ || object == logo_ ||
           object == bar_line_;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // The list hid itself (its close button) while it was the selected tab: the body would be
    // empty, so the cloud tab comes back. Hiding the main window hides no child explicitly.
    if (watched == download_window_ && type == QEvent::HideToParent) {
        if (selected_tab_ == 1) select_tab(0);
        return false;
    }
    // The first mouse movement over the top bar (or anything on it) turns dragging on.
    if (!drag_anywhere_ && (type == QEvent::Enter || type == QEvent::MouseMove) &&
        watched != this && watched != bar_line_) {
        drag_anywhere_ = true;
    }
    if (drag_anywhere_ && is_drag_surface(watched)) {
        // The pointer is valid only for mouse events, so each branch below tests type before
        // reading it.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            // The desktop moves the window where it can (also on Wayland); otherwise the
            // window follows the mouse itself.
            if (windowHandle() && windowHandle()->startSystemMove()) return true;
            dragging_ = true;
            // Keeps the distance from the frame's corner to the pointer. Press at (500, 300) with
            // the frame at (400, 280) and the offset is (100, 20); a pointer at (530, 310) then
            // puts the window at (430, 290).
            drag_offset_ = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
            return true;
        }
        // The button is checked again, so the window does not follow a pointer whose left button
        // is up.
        if (type == QEvent::MouseMove && dragging_ && (mouse->buttons() & Qt::LeftButton)) {
            move(mouse->globalPosition().toPoint() - drag_offset_);
            return true;
        }
        if (type == QEvent::MouseButtonRelease && dragging_) {
            dragging_ = false;
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
    // Activated before anything in it had the focus (the first time), the window gives the
    // focus to its body, the page, as a browser does: what the user types goes to the page.
    // Tab walks on from the body to the tabs and the bar's buttons and back.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !focusWidget()) {
        QWidget* body = selected_tab_ == 1 && download_window_ ? download_window_.data() : content_;
        // The focus chain is a ring, so the walk ends on returning to this window. It takes the
        // first enabled widget in the body that accepts Tab and is not hidden; if there is none,
        // the focus stays unset.
        for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
            if (body->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
                w->isVisibleTo(this)) {
                w->setFocus(Qt::ActiveWindowFocusReason);
                break;
            }
        }
    }
    QWidget::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window lives on (in the tray, or minimised); only quitting destroys it.
    event->ignore();
    close_to_background();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    // Moves made before the window is shown, such as centring or restoring, do not start the
    // timer.
    if (isVisible()) placement_settle_.start();
    QWidget::moveEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    // Runs for hidden windows as well, so the controls fit the size whenever a resize event
    // arrives.
    fit_to_size();
    if (isVisible()) placement_settle_.start();
    QWidget::resizeEvent(event);
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

}  // namespace zemlo
