// The popup browser window "浏览器窗口": the frame around the popup browser, in which pages the
// main browser may not show itself are opened. A top bar with back, refresh, the page title,
// minimise and close; the browser lies below the bar. It lives as long as the program and is
// only shown and hidden. Its own close request (Alt+F4, the desktop's close) only hides it;
// the bar's close button asks the browser host to close the popup. Escape, when the page does not
// take it, is such a close request.
//
// Thread: UI thread only.
#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace zemlo {

class GlyphButton;

class PopupWindow : public QWidget {
    Q_OBJECT
  public:
    // What the bar's buttons do; given by the browser host, which owns the popup browser.
    struct Actions {
        std::function<void()> back;
        std::function<void()> refresh;
        // `ClosePopup`: stops the popup browser and hides the window.
        std::function<void()> close_popup;
    };

    explicit PopupWindow(int percent);

    void set_actions(Actions actions) { actions_ = std::move(actions); }

    // The page title shown in the bar; "Zemlo" until a page sets one.
    void set_title(const QString& title);
    QString title() const;

    // The area below the bar that the popup browser fills.
    QWidget* browser_area() const { return browser_area_; }
    QWidget* bar() const { return bar_; }
    GlyphButton* back_button() const { return back_; }
    GlyphButton* refresh_button() const { return refresh_; }
    GlyphButton* minimise_button() const { return minimise_; }
    GlyphButton* close_button() const { return close_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    Actions actions_;
    QWidget* bar_ = nullptr;           // `zs`
    GlyphButton* back_ = nullptr;      // `btn_back`
    GlyphButton* refresh_ = nullptr;   // `btn_refresh`
    QLabel* title_ = nullptr;          // `bq_title`
    GlyphButton* minimise_ = nullptr;  // `最小化1`
    GlyphButton* close_ = nullptr;     // `关闭1`
    QWidget* browser_area_ = nullptr;
};

}  // namespace zemlo
