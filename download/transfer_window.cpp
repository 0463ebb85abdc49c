#include "download/transfer_window.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QWebEngineView>
#include <QWindow>

#include "platform/webview/web_view.h"

namespace zemlo::download {
namespace {

// The display scale factor: the UI scale percentage / 100.
double scale_factor(int percent) { return percent / 100.0; }

}  // namespace

TransferWindow::TransferWindow(QWidget* owner, const Options& options)
    : QWidget(owner, owner ? Qt::WindowFlags(Qt::Widget) : Qt::Window | Qt::FramelessWindowHint) {
    setWindowTitle(QString::fromUtf8("Tarvik下载器下载组件"));
    const double factor = scale_factor(options.percent);
    setGeometry(50, 50, int(kDesignWidth * factor), int(kDesignHeight * factor));

    view_ = std::make_unique<webview::WebView>(this, options.profile);
    view_->set_user_agent(options.user_agent);
    // Tab moves the focus between the page's fields instead of leaving the view.
    setFocusProxy(view_->widget());
    view_->set_zoom_factor(factor);
    view_->bind_function("window_do", [this](const std::vector<std::string>& args) {
        window_do(args.empty() ? std::string_view() : std::string_view(args[0]));
    });
    view_->bind_function("eMoveMsg", [this](const std::vector<std::string>&) { move_by_mouse(); });
    view_->bind_function("file_menu", [this](const std::vector<std::string>& args) {
        // The third argument is not used.
        if (args.size() < 2 || !handlers_.file_menu) return;
        handlers_.file_menu(args[0], args[1]);
    });
    view_->on_document_ready([this] { on_document_ready(); });
    page_url_ = list_url(options.base_url);
    if (!options.defer_load) load_page();

    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (tick_) tick_();
    });
}

TransferWindow::~TransferWindow() {
    timer_.stop();
    // The view goes while the window it lives in still exists.
    view_.reset();
}

std::string TransferWindow::list_url(std::string_view base_url) {
    std::string url(base_url);
    url += "/download_home";
    return url;
}

void TransferWindow::load_page() {
    // Asked once; again only after a load that failed.
    using PageState = webview::WebView::PageState;
    const PageState state = view_->page_state();
    if (state == PageState::kLoading || state == PageState::kShown) return;
    view_->load_url(page_url_);
}

void TransferWindow::attach(Handlers handlers) {
    handlers_ = std::move(handlers);
    if (isWindow()) move(x(), kTop);
    if (ready_pending_) {
        ready_pending_ = false;
        on_document_ready();
    }
}

void TransferWindow::run_script(std::string_view script) {
    ++scripts_run_;
    view_->run_script(script);
}

void TransferWindow::start(std::chrono::milliseconds period, std::function<void()> tick) {
    tick_ = std::move(tick);
    timer_.start(int(period.count()));
}

void TransferWindow::stop() {
    timer_.stop();
    tick_ = nullptr;
}

void TransferWindow::window_do(std::string_view action) {
    if (action == "hide") {
        // The list has no window of its own in the main window: the main window goes.
        window()->showMinimized();
    } else if (action == "close") {
        hide();
    }
}

void TransferWindow::on_document_ready() {
    if (!handlers_.document_ready) {
        ready_pending_ = true;
        return;
    }
    handlers_.document_ready();
}

void TransferWindow::move_by_mouse() {
    // The desktop moves the window the list is part of with the mouse while the button is held
    // (X11 and Wayland).
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
}

void TransferWindow::showEvent(QShowEvent* event) {
    // Shown before the start page was up (the transfer tab chosen at once): the list cannot
    // wait for it.
    load_page();
    QWidget::showEvent(event);
}

void TransferWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

}  // namespace zemlo::download
