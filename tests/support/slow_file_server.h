// A file server on 127.0.0.1 (a port of its own) that sends slowly: 16 KiB per 50 ms per
// connection by default, so a test can pause, delete or stop a download while it runs. Serves
// /files/<name> with byte ranges and an ETag, and records the first byte of every GET.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zemlo::test {

class SlowFileServer {
  public:
    explicit SlowFileServer(std::size_t chunk = 16 * 1024,
                            std::chrono::milliseconds pause = std::chrono::milliseconds(50)) {
        // Every connection holds a server thread while it is open: enough threads for several
        // tasks with several connections each, so no download waits for a free thread.
        server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
        server_.Get("/files/(.*)", [this, chunk, pause](const httplib::Request& req,
                                                        httplib::Response& res) {
            const std::string* data = file(req.matches[1]);
            if (!data) {
                res.status = 404;
                return;
            }
            {
                std::lock_guard lock(mutex_);
                // A HEAD request transfers no bytes and is not counted.
                if (req.method == "GET") {
                    starts_.push_back(req.ranges.empty() ? 0 : req.ranges.front().first);
                }
            }
            res.set_header("ETag", "\"v1\"");
            res.set_content_provider(
                data->size(), "application/octet-stream",
                [data, chunk, pause](std::size_t offset, std::size_t length,
                                     httplib::DataSink& sink) {
                    std::this_thread::sleep_for(pause);
                    return sink.write(data->data() + offset, std::min(length, chunk));
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~SlowFileServer() {
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server_.stop();
        thread_.join();
    }
    SlowFileServer(const SlowFileServer&) = delete;
    SlowFileServer& operator=(const SlowFileServer&) = delete;

    void add_file(const std::string& name, std::string data) {
        std::lock_guard lock(mutex_);
        files_[name] = std::make_unique<std::string>(std::move(data));
    }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/files/" + name;
    }
    // The first byte asked for by each GET so far (0 for one without a range).
    std::vector<long long> request_starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }

  private:
    const std::string* file(const std::string& name) {
        std::lock_guard lock(mutex_);
        auto it = files_.find(name);
        return it == files_.end() ? nullptr : it->second.get();
    }

    httplib::Server server_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<std::string>> files_;
    std::vector<long long> starts_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace zemlo::test
