// A file server on 127.0.0.1 (port 0) for the engine tests, with scripted replies:
//   /file/<name>  the content, ranges honoured
//   /held/<name>  the same, but every byte from `hold_at` (changed by hold_from) on waits until
//                 release() is called
//   /missing      404
//   /redirect     302 to the URL in the query parameter "to"
// It records each request's path, Cookie and Range headers and header names.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"

namespace zemlo::test {

struct SeenRequest {
    std::string path;
    std::string cookie;
    std::string range;
    std::vector<std::string> header_names;
};

// Deterministic bytes that are not a repeating short pattern.
inline std::string test_content(std::size_t size, std::uint32_t seed = 7) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

class FileServer {
  public:
    FileServer(std::string content, std::size_t hold_at)
        : content_(std::move(content)), hold_at_(hold_at) {
        server_.Get(R"(/file/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            serve(res, false);
        });
        server_.Get(R"(/held/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            serve(res, true);
        });
        server_.Get("/redirect", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_redirect(req.get_param_value("to"), 302);
        });
        server_.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 404;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the accept loop runs would be lost and leave it running forever.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FileServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        gate_.notify_all();
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::string& content() const { return content_; }
    std::size_t hold_at() const { return hold_at_; }
    // Held replies from now on wait before byte `offset` (until release()).
    void hold_from(std::size_t offset) { hold_at_ = offset; }

    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        gate_.notify_all();
    }
    // True while a held reply has sent everything before `hold_at` and waits at the gate.
    bool holding() const {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }
    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void record(const httplib::Request& req) {
        SeenRequest s;
        s.path = req.path;
        s.cookie = req.get_header_value("Cookie");
        s.range = req.get_header_value("Range");
        for (const auto& [name, value] : req.headers) s.header_names.push_back(name);
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(s));
    }

    void serve(httplib::Response& res, bool held) {
        res.set_content_provider(
            content_.size(), "application/octet-stream",
            [this, held](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::size_t n = std::min<std::size_t>(length, 16384);
                const std::size_t hold_at = hold_at_;
                if (held && offset >= hold_at && !wait_for_release()) return false;
                if (held && offset < hold_at) n = std::min(n, hold_at - offset);
                return sink.write(content_.data() + offset, n);
            });
    }

    bool wait_for_release() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        gate_.wait(lock, [this] { return released_ || stopping_; });
        --waiting_;
        return released_ && !stopping_;
    }

    std::string content_;
    std::atomic<std::size_t> hold_at_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable gate_;
    bool released_ = false;
    bool stopping_ = false;
    int waiting_ = 0;
    std::vector<SeenRequest> seen_;
};

}  // namespace zemlo::test
