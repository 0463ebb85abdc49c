// A service on 127.0.0.1 (a port of its own) that answers every POST with a set status and
// body and records the last request's path and body.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace zemlo::test {

class LocalService {
  public:
    explicit LocalService(std::string answer = "", int status = 200)
        : answer_(std::move(answer)), status_(status) {
        // One request per connection, so stopping never waits for an idle kept-alive one.
        server_.set_keep_alive_max_count(1);
        server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            path_ = request.path;
            body_ = request.body;
            response.status = status_;
            response.set_content(answer_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LocalService() {
        // A stop before the loop runs would be lost.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server_.stop();
        thread_.join();
    }
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    void reply(std::string answer, int status = 200) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
        status_ = status;
    }
    std::string path() {
        std::lock_guard lock(mutex_);
        return path_;
    }
    std::string body() {
        std::lock_guard lock(mutex_);
        return body_;
    }

  private:
    httplib::Server server_;
    std::mutex mutex_;
    std::string answer_;
    int status_;
    std::string path_;
    std::string body_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace zemlo::test
