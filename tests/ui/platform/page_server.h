// A web server on 127.0.0.1 (a port of its own) for the view tests: serves one HTML page at
// every path and records the user agent of the last request and every path asked for.
#pragma once

#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QVariant>
#include <QWebEnginePage>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zemlo::test {

class PageServer {
  public:
    explicit PageServer(std::string html) : html_(std::move(html)) {
        server_.set_keep_alive_max_count(1);
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            user_agent_ = request.get_header_value("User-Agent");
            path_ = request.path;
            paths_.push_back(request.path);
            response.set_content(html_, "text/html; charset=utf-8");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~PageServer() {
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server_.stop();
        thread_.join();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string user_agent() {
        std::lock_guard lock(mutex_);
        return user_agent_;
    }
    std::string path() {
        std::lock_guard lock(mutex_);
        return path_;
    }
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    int port() const { return port_; }

  private:
    httplib::Server server_;
    std::mutex mutex_;
    std::string html_;
    std::string user_agent_;
    std::string path_;
    std::vector<std::string> paths_;
    int port_ = 0;
    std::thread thread_;
};

// Runs the event loop until `done` holds or `limit` has passed; true when it held.
template <typename Pred>
bool wait_for(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The value of a JavaScript expression in the page's world.
inline QVariant evaluate(QWebEnginePage* page, const QString& expression) {
    struct Answer {
        QVariant value;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    page->runJavaScript(expression, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    wait_for([&] { return answer->done; });
    return answer->value;
}

}  // namespace zemlo::test
