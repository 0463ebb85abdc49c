// The transfer-list view layer: a web view with exactly the operations the download window uses
// (create in a parent, user agent, zoom, load a URL, run a script, document ready, console
// messages ignored) and page globals bound to native handlers.
//
// A bound global receives its arguments converted to strings and returns `undefined` to the
// page at once; the handler runs afterwards on the user-interface thread, calls in the order
// the page made them. The globals are defined by a script that runs in every document before
// the page's own scripts; the page reaches no other native function (see binding_script.h).
//
// The view shows only documents of the origin of the URL it was asked to load (its home):
// navigations elsewhere are cancelled (an http(s) link the user follows opens in the desktop's
// browser), the globals exist only in home documents, calls from any other document are
// dropped, and scripts run only while a home document is shown.
//
// A view either uses the profile it is given (the program's, so the list page shares the
// main browser's cookies, cache and storage with the service's other pages) or has one of
// its own, kept in memory only. The profile's scripts are not used: the globals are scripts
// of this view's page alone, so other pages of a shared profile never get them.
//
// Thread: the user-interface thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace zemlo::webview {

class WebView : public QObject {
    Q_OBJECT
  public:
    // A handler of a bound global: the call's arguments as UTF-8 strings.
    using Handler = std::function<void(const std::vector<std::string>& args)>;

    // Creates the view as a child of `parent` and shows it filling the parent's client area
    // (it follows the parent's size), on `profile` when given (it must outlive the view),
    // else on a profile of its own.
    explicit WebView(QWidget* parent, QWebEngineProfile* profile = nullptr);
    ~WebView() override;

    // The user agent of the view's own profile; a shared profile keeps its owner's.
    void set_user_agent(std::string_view user_agent);
    void set_zoom_factor(double factor);
    // Loads `url`, whose origin becomes the view's home.
    void load_url(std::string_view url);
    // Runs `script` (UTF-8) in the page's world when a home document is shown; its result is
    // not used.
    void run_script(std::string_view script);

    // Called each time a document of the view has finished loading (successfully or not).
    void on_document_ready(std::function<void()> callback);

    // Where the view's page stands: nothing asked yet, a load under way, a document shown, or
    // the last load that finished did not succeed (no answer, an error status, a cancelled
    // navigation).
    enum class PageState { kNone, kLoading, kShown, kFailed };
    PageState page_state() const { return page_state_; }
    bool last_load_failed() const { return page_state_ == PageState::kFailed; }

    // Binds `name` as a page global calling `handler`. Takes effect for documents created
    // after the call (bind before load_url). Binding a name again replaces its handler.
    void bind_function(const std::string& name, Handler handler);

    QWebEngineView* widget() const { return view_; }
    QWebEngineProfile* profile() const { return profile_; }

  private:
    friend class WebViewBridge;
    void deliver(const QString& call_text);
    void install_scripts();
    bool showing_home() const;

    QWebEngineProfile* profile_ = nullptr;
    bool own_profile_ = false;
    QWebEngineView* view_ = nullptr;
    QWebChannel* channel_ = nullptr;
    QString event_name_;
    // "scheme://host[:port]" of the list page; "" until load_url.
    std::string home_origin_;
    std::map<std::string, Handler> handlers_;
    std::function<void()> document_ready_;
    PageState page_state_ = PageState::kNone;
};

}  // namespace zemlo::webview
