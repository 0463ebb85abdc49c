// A small web application on 127.0.0.1 for the browser tests: pages that implement the page
// functions the client calls and report every call back, a queue of scripts each page runs
// (the test's hand in the page), and a sealed echo API for the AJAX proxy. Paths marked
// sandboxed are served under `Content-Security-Policy: sandbox allow-scripts`: documents of
// an opaque origin at addresses of the service, which still run the harness.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/sealed_payload.h"
#include "platform/os/byte_encoding.h"

namespace zemlo::test {

struct PageReport {
    std::string kind;  // "loaded", "magnet", "did", "ajax", "query-answer", ...
    std::string href;  // the reporting page's address
    std::string value;
};

class PageFixture {
  public:
    static constexpr bridge::SealSeparator kSeparator{0x7a, 0x6d, 0x6c, 0x6f};

    // On `port` of 127.0.0.1 when given (port() is 0 when it is taken), else on a free one.
    explicit PageFixture(int port = 0) {
        server_.set_keep_alive_max_count(1);
        server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
            if (const int status = start_status_.load(); status != 200) {
                res.status = status;
                res.set_content("<html><body>unavailable</body></html>", "text/html");
                return;
            }
            if (req.get_header_value("Cookie").find("user_id=") == std::string::npos) {
                res.status = 302;
                res.set_header("Location", base_url() + "login");
                return;
            }
            res.set_content(page("start", "<iframe src=\"/frame\"></iframe>"), "text/html");
        });
        for (const char* path : {"/login", "/reg", "/logout", "/other", "/vip/buy", "/files"}) {
            server_.Get(path, [this, path](const httplib::Request&, httplib::Response& res) {
                res.set_content(page(std::string("page ") + path, ""), "text/html");
            });
        }
        // Any page of the harness by name, under either host name.
        server_.Get(R"(/doc/([a-z-]+))",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        res.set_content(page(req.matches[1], ""), "text/html");
                    });
        // A service path that sends the browser elsewhere.
        server_.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", req.get_param_value("to"));
        });
        server_.Get("/frame", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "<html><head><script>" + harness() +
                    "report('frame-query', typeof window.zemloQuery);</script></head></html>",
                "text/html");
        });
        server_.Get("/action", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            auto& queue = actions_[req.get_param_value("page")];
            std::string script;
            if (!queue.empty()) {
                script = queue.front();
                queue.pop_front();
            }
            res.set_header("Cache-Control", "no-store");
            // Sandboxed documents have an opaque origin: the harness there reads its scripts
            // across origins.
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_content(script, "text/javascript");
        });
        server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string& body = req.body;
            const auto tab1 = body.find('\t');
            const auto tab2 = body.find('\t', tab1 + 1);
            if (tab1 != std::string::npos && tab2 != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex_);
                reports_.push_back({body.substr(0, tab1), body.substr(tab1 + 1, tab2 - tab1 - 1),
                                    body.substr(tab2 + 1)});
            }
            res.set_content("", "text/plain");
        });
        // Opens the sealed request and answers answer_prefix + the request body, sealed.
        server_.Post("/api/echo", [this](const httplib::Request& req, httplib::Response& res) {
            echo(req, res);
        });
        // The echo's answer, once release_held() has been called.
        server_.Post("/api/held", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++held_;
                held_changed_.notify_all();
                held_changed_.wait_for(lock, std::chrono::seconds(60),
                                       [this] { return released_; });
            }
            echo(req, res);
        });
        // Every request for a file of /dropped/ is noted: a download that was started.
        server_.Get(R"(/dropped/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                dropped_.push_back(req.path);
            }
            res.set_content("#!/bin/sh\n", "application/octet-stream");
        });
        server_.set_post_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (sandboxed_.count(req.path) > 0) {
                    res.set_header("Content-Security-Policy", "sandbox allow-scripts allow-popups");
                }
            });
        // The same answer unsealed, for comparisons with the proxy.
        server_.Post("/api/plain", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_content(answer_prefix_ + req.body, "text/plain");
        });
        if (port == 0) {
            port_ = server_.bind_to_any_port("127.0.0.1");
        } else {
            port_ = server_.bind_to_port("127.0.0.1", port) ? port : 0;
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~PageFixture() {
        release_held();
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server_.stop();
        thread_.join();
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // The same server under another host name: another site for the browser.
    std::string other_site() const { return "http://localhost:" + std::to_string(port_) + "/"; }
    int port() const { return port_; }

    // Queues `script` for the page whose path is `page_path` ("/" for the start page).
    void run_in(const std::string& page_path, const std::string& script) {
        std::lock_guard<std::mutex> lock(mutex_);
        actions_[page_path].push_back(script);
    }

    std::vector<PageReport> reports() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    std::vector<PageReport> reports_of(const std::string& kind) const {
        std::vector<PageReport> found;
        for (const PageReport& r : reports()) {
            if (r.kind == kind) found.push_back(r);
        }
        return found;
    }
    // Waits up to `limit` until `count` reports of `kind` arrived.
    std::vector<PageReport> wait_reports(const std::string& kind, std::size_t count,
                                         std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto found = reports_of(kind);
            if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::vector<std::string> user_agents() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return user_agents_;
    }
    // The opened texts of every sealed request that reached the echo API.
    std::vector<std::string> ajax_texts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ajax_texts_;
    }
    void set_answer_prefix(std::string prefix) { answer_prefix_ = std::move(prefix); }
    // Serves `path` under `Content-Security-Policy: sandbox allow-scripts allow-popups` from now
    // on: an opaque origin whose scripts run and may open windows, so only Zemlo's own check
    // stands between them and its commands.
    void sandbox(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        sandboxed_.insert(path);
    }
    // The paths of /dropped/ that were asked for.
    std::vector<std::string> dropped() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }
    // Waits up to a minute until `count` requests to /api/held are waiting; true when they are.
    bool wait_held(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return held_changed_.wait_for(lock, std::chrono::seconds(60),
                                      [&] { return held_ >= count; });
    }
    // Lets every request to /api/held, waiting or to come, be answered.
    void release_held() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        held_changed_.notify_all();
    }
    // The start page answers `status` with a short page of its own while it is not 200.
    void set_start_status(int status) { start_status_ = status; }

  private:
    // Opens the sealed request and answers answer_prefix + the request body, sealed.
    void echo(const httplib::Request& req, httplib::Response& res) {
        std::string user_id;
        const std::string cookie = req.get_header_value("Cookie");
        if (const auto at = cookie.find("user_id="); at != std::string::npos) {
            user_id = cookie.substr(at + 8, cookie.find(';', at) - at - 8);
        }
        const std::int64_t time = os::parse_int64(req.get_header_value("X-Time"));
        const std::string nonce = req.body.substr(0, 16);
        const std::string text =
            req.body.size() > 16
                ? bridge::open_payload(user_id, time, nonce, req.body.substr(16), kSeparator)
                : std::string();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            user_agents_.push_back(req.get_header_value("User-Agent"));
            ajax_texts_.push_back(text);
        }
        res.set_content(
            bridge::seal_payload(user_id, time, nonce, answer_prefix_ + text, kSeparator),
            "application/octet-stream");
    }

    // Reporting, the page functions and the action poll. A page's reports go one at a time,
    // so they reach the server in the order the page made them.
    static std::string harness() {
        return R"JS(
var reportQueue = [];
var reportBusy = false;
function sendNextReport() {
  if (reportBusy || reportQueue.length === 0) return;
  reportBusy = true;
  var x = new XMLHttpRequest();
  x.open('POST', '/report', true);
  x.onloadend = function () { reportBusy = false; sendNextReport(); };
  x.send(reportQueue.shift());
}
function report(kind, value) {
  reportQueue.push(kind + '\t' + location.href + '\t' + String(value));
  sendNextReport();
}
)JS";
    }
    std::string page(const std::string& title, const std::string& body) const {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
               "</title><script>" + harness() + R"JS(
report('query-at-start', typeof window.zemloQuery);
var videder = {
  client_open_magnet: function (t) { report('magnet', t); },
  set_user_did: function (id) { report('did', id); },
  start_pc_batch_download: function () { report('batch', ''); }
};
var ajax = { pc_callback: function (id, answer) { report('ajax', id + '\n' + answer); } };
setInterval(function () {
  var x = new XMLHttpRequest();
  x.open('GET', '/action?page=' + encodeURIComponent(location.pathname), true);
  x.onload = function () { if (x.responseText) eval(x.responseText); };
  x.send();
}, 100);
window.addEventListener('load', function () { report('loaded', document.title); });
)JS" + "</script></head><body>" +
               body + "</body></html>";
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::string answer_prefix_;
    std::atomic<int> start_status_{200};
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<std::string>> actions_;
    std::vector<PageReport> reports_;
    std::vector<std::string> user_agents_;
    std::vector<std::string> ajax_texts_;
    std::set<std::string> sandboxed_;
    std::vector<std::string> dropped_;
    std::condition_variable held_changed_;
    int held_ = 0;
    bool released_ = false;
};

}  // namespace zemlo::test
