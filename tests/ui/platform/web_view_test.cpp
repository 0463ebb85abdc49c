// The transfer-list view layer on a real page: globals bound before the page's own scripts,
// string arguments that arrive unchanged and in order, `undefined` back to the page, nothing
// else native reachable, scripts run in the page, console messages dropped.
#include "platform/webview/web_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QWebEngineView>
#include <QWidget>

#include "page_server.h"

namespace zemlo::webview {
namespace {

using zemlo::test::evaluate;
using zemlo::test::wait_for;

constexpr char kPage[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><script>
  window.seen_at_parse = [typeof file_menu, typeof window_do].join(",");
  window.ran = [];
  var download_home = { add_list: function (id, name) { ran.push(id + ":" + name); } };
</script></head>
<body><input id="first"><input id="second"></body></html>)HTML";

struct Call {
    std::string name;
    std::vector<std::string> args;
};

// Members are destroyed in reverse order, so the view goes before the host widget it was built on,
// and the server outlives both.
struct WebViewTest : ::testing::Test {
    zemlo::test::PageServer server{kPage};
    QWidget host;
    std::unique_ptr<WebView> view;
    std::vector<Call> calls;
    int ready = 0;

    // The user agent and the bindings are set before load_url, because the first request already
    // carries the one and the page's head script already looks for the other.
    WebViewTest() {
        host.resize(640, 400);
        view = std::make_unique<WebView>(&host);
        view->set_user_agent("zemlo_win_1.0");
        for (const char* name : {"file_menu", "window_do"}) {
            view->bind_function(name, [this, name](const std::vector<std::string>& args) {
                calls.push_back({name, args});
            });
        }
        // A count, not a flag, so the reload test can wait for the second document.
        view->on_document_ready([this] { ++ready; });
        host.show();
        view->load_url(server.base_url() + "download_home");
        // Fatal assertions cannot be used in a constructor, so a page that never gets ready is
        // recorded as a failure and the test body still runs.
        EXPECT_TRUE(wait_for([this] { return ready > 0; }));
    }
    // Pumps the event loop until the answer is in; if it does not come within 60 s, the result is
    // an empty QVariant.
    QVariant js(const QString& expression) { return evaluate(view->widget()->page(), expression); }
};

TEST_F(WebViewTest, GlobalsExistBeforeThePageScriptsAndReturnUndefined) {
    EXPECT_EQ(js("seen_at_parse").toString(), "function,function");
    EXPECT_EQ(js("typeof file_menu('pause', '1')").toString(), "undefined");
    EXPECT_EQ(server.user_agent(), "zemlo_win_1.0");
    EXPECT_EQ(js("navigator.userAgent").toString(), "zemlo_win_1.0");
}

TEST_F(WebViewTest, ArgumentsArriveAsStringsUnchangedAndInOrder) {
    js(QString::fromUtf8(R"JS(
      file_menu("open_file", 42, undefined, {});
      window_do("q\"uote\\back\u2028sep\u2029</script>中文\r\n");
      for (var i = 0; i < 50; ++i) file_menu("n", String(i));
      window_do();
      0)JS"));
    // 1 + 1 + 50 + 1 calls. Fatal, since the indexes below run up to 52.
    ASSERT_TRUE(wait_for([this] { return calls.size() == 53; }));
    EXPECT_EQ(calls[0].name, "file_menu");
    // Values that are not strings arrive as JavaScript's own string conversion gives them.
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"open_file", "42", "undefined", "[object Object]"}));
    EXPECT_EQ(calls[1].name, "window_do");
    EXPECT_EQ(calls[1].args,
              std::vector<std::string>{"q\"uote\\back\u2028sep\u2029</script>中文\r\n"});
    for (int i = 0; i < 50; ++i) EXPECT_EQ(calls[std::size_t(2 + i)].args[1], std::to_string(i));
    EXPECT_TRUE(calls[52].args.empty());
}

TEST_F(WebViewTest, ThePageReachesNoOtherNativeFunction) {
    EXPECT_EQ(js("typeof qt + ',' + typeof QWebChannel").toString(), "undefined,undefined");
    // A page that replaces the helpers the bindings use still gets its calls through unchanged,
    // and cannot make a bound global call anything else.
    js(R"JS(
      JSON.stringify = function () { return '["evil"]'; };
      EventTarget.prototype.dispatchEvent = function () { return true; };
      file_menu("delete", "7");
      0)JS");
    // Arguments serialised with the replaced stringify would read "evil", and a call sent through
    // the replaced dispatchEvent would never arrive.
    ASSERT_TRUE(wait_for([this] { return !calls.empty(); }));
    EXPECT_EQ(calls[0].name, "file_menu");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"delete", "7"}));
}

TEST_F(WebViewTest, ScriptsRunInThePageAndAReloadBindsAgain) {
    view->run_script(R"(download_home.add_list("1","a \"b\".mp4"))");
    EXPECT_EQ(js("ran.join('|')").toString(), "1:a \"b\".mp4");

    view->widget()->reload();
    ASSERT_TRUE(wait_for([this] { return ready == 2; }));
    // The head script ran again and made a new, empty list, so the row added above is gone.
    EXPECT_EQ(js("ran.length").toInt(), 0);
    js("file_menu('start', '9'); 0");
    ASSERT_TRUE(wait_for([this] { return !calls.empty(); }));
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"start", "9"}));
}

TEST_F(WebViewTest, TheViewNeverLeavesTheListPageAndHearsOnlyIt) {
    // The same server under another host name is another origin.
    const std::string foreign = "http://localhost:" + std::to_string(server.port()) + "/foreign";
    const QString url = QString::fromStdString(foreign);
    js("location.href = '" + url + "-location'; 0");
    js("var f = document.createElement('iframe'); f.src = '" + url +
       "-frame'; document.body.appendChild(f);"
       "var d = document.createElement('iframe');"
       "d.src = 'data:text/html,<script>parent.postMessage(typeof file_menu, \"*\")</script>';"
       "document.body.appendChild(d); window.open('" +
       url + "-window'); 0");
    view->widget()->load(QUrl(url + "-load"));
    // Nothing asked for goes out, and the list page stays with its globals.
    js("fetch('/marker'); 0");
    // The marker shows that the page can still reach the server and that the server records it;
    // without it, a missing /foreign would prove little.
    ASSERT_TRUE(wait_for([this] {
        const auto seen = server.paths();
        return std::find(seen.begin(), seen.end(), "/marker") != seen.end();
    }));
    // The predicate never holds, so this just runs the event loop for 1.5 s to let late
    // navigations reach the server.
    wait_for([] { return false; }, std::chrono::milliseconds(1500));
    for (const std::string& path : server.paths()) {
        EXPECT_EQ(path.find("/foreign"), std::string::npos) << path;
    }
    EXPECT_EQ(view->widget()->url().host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(js("typeof file_menu + typeof window_do").toString(), "functionfunction");
    view->run_script("ran.push('row'); 0");
    EXPECT_EQ(js("ran.join()").toString(), "row");
    js("file_menu('delete', '1'); 0");
    ASSERT_TRUE(wait_for([this] { return !calls.empty(); }));
    EXPECT_EQ(calls.size(), 1u);
}

QtMessageHandler previous_handler = nullptr;
std::vector<QString>* captured = nullptr;
void capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (captured) captured->push_back(text);
    if (previous_handler) previous_handler(type, context, text);
}

TEST_F(WebViewTest, ConsoleMessagesAreIgnored) {
    std::vector<QString> messages;
    captured = &messages;
    previous_handler = qInstallMessageHandler(capture);
    js("console.log('zemlo-console-probe'); console.error('zemlo-console-probe'); 0");
    // Called after the console messages, so its arrival tells that the page got past them.
    js("file_menu('after', 'console'); 0");
    wait_for([this] { return !calls.empty(); });
    // The handler is process-wide, so it is put back before `messages` goes out of scope.
    qInstallMessageHandler(previous_handler);
    captured = nullptr;
    for (const QString& m : messages)
        EXPECT_FALSE(m.contains("zemlo-console-probe")) << m.toStdString();
}

}  // namespace
}  // namespace zemlo::webview
