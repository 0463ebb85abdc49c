// What the engine's tests share: a served file that may change while a download runs, a
// server for it that counts segment requests, the engine options of the tests, waits on a
// task's state, and a fixture with a temporary download folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/http_engine.h"
#include "fault_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo::download::engine_test {

using namespace std::chrono_literals;
using test::FaultReply;
using test::FaultRequest;
using test::FaultServer;
using test::serve_file;
using test::TempDir;
using zemlo::test::make_data;
using zemlo::test::sha256;

// Lets a test serve one in-memory file over loopback, choose the reply to each request and poll
// HttpEngine until a task gets where it should. TestServer numbers a request through is_probe()
// and hands it with the ServedFile to the test's Answer, which can pass it on to
// ServedFile::answer() or return a fault. Server threads and the test share the file and the
// segment count, hence the mutex and the atomic. The waits have a time limit, so a stuck download
// ends in a failed check and not a hang.
inline constexpr std::int64_t S = kHttpSegmentSize;

using zemlo::test::make_data;

using zemlo::test::sha256;

// The file a test server serves; it may change while the download runs.
class ServedFile {
  public:
    // The quotes are part of the tag: it is sent as given and compared whole with the request's
    // If-Range.
    ServedFile(std::string data, std::string etag = "\"v1\"")
        : data_(std::move(data)), etag_(std::move(etag)) {}
    // Data and tag change under one lock, so no reply can pair the new bytes with the old tag.
    void set(std::string data, std::string etag) {
        std::lock_guard<std::mutex> lock(mutex_);
        data_ = std::move(data);
        etag_ = std::move(etag);
    }
    std::string data() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    // The reply gets its own copy of the bytes, so a set() during a slow send does not alter a
    // body already under way.
    FaultReply answer(const FaultRequest& q) {
        std::lock_guard<std::mutex> lock(mutex_);
        return serve_file(data_, q, etag_);
    }

  private:
    std::mutex mutex_;
    std::string data_;
    std::string etag_;
};

// Clears only the parsed range, which is what serve_file() looks at, so the answer becomes a 200
// with the whole file.
inline FaultRequest without_range(FaultRequest q) {
    q.range.reset();
    return q;
}

// A range of exactly 1-1 counts as a probe; a GET with no range counts as a segment request.
inline bool is_probe(const FaultRequest& q) {
    return q.method == "HEAD" || (q.range && q.range->first == 1 && q.range->second == 1);
}

inline FaultReply status(int code) {
    FaultReply r;
    r.status = code;
    r.body = "no";
    return r;
}

// The server's answer to a request; `segment` counts the segment requests (1 for the first),
// 0 for the probe's requests.
using Answer = std::function<FaultReply(const FaultRequest&, int segment, ServedFile& file)>;

// A server for one ServedFile that counts segment requests.
class TestServer {
  public:
    TestServer(ServedFile& file, Answer answer)
        : file_(file), answer_(std::move(answer)), server_([this](const FaultRequest& q) {
              // Connections have their own threads, so the number comes from the atomic increment
              // itself and two requests at once never share one.
              const int segment = is_probe(q) ? 0 : ++segments_;
              return answer_(q, segment, file_);
          }) {}
    std::string url() const { return server_.url("/data.bin"); }
    int segment_requests() const { return segments_.load(); }
    int connections() const { return server_.connections(); }

  private:
    ServedFile& file_;
    Answer answer_;
    std::atomic<int> segments_{0};
    // Declared last because its constructor starts accepting at once: the members its handler uses
    // are ready by then, and it is stopped before they are destroyed.
    FaultServer server_;
};

inline HttpEngineOptions test_options() {
    HttpEngineOptions o;
    o.pool_threads = 8;
    o.monitor_period = 50ms;
    o.limits.low_speed_seconds = 1;
    o.limits.connect_timeout_seconds = 5;
    o.max_run_segments = 4;
    o.first_retry_pause = 20ms;
    return o;
}

inline bool ended(HttpTaskState s) {
    return s == HttpTaskState::Done || s == HttpTaskState::Aborted || s == HttpTaskState::Stopped;
}

// On timeout this returns the last status seen, without an error, so the caller must check the
// state.
inline HttpTaskStatus wait_for(HttpEngine& engine, std::int32_t index,
                               const std::function<bool(const HttpTaskStatus&)>& done,
                               std::chrono::seconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    HttpTaskStatus s = engine.http_query(index);
    while (!done(s) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        s = engine.http_query(index);
    }
    return s;
}

// The condition is tested again after the last sleep, so one that turns true just at the limit
// still gives true.
inline bool wait_until(const std::function<bool()>& pred, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

inline HttpTaskStatus wait_end(HttpEngine& engine, std::int32_t index) {
    return wait_for(engine, index, [](const HttpTaskStatus& s) { return ended(s.state); });
}

class HttpEngineTest : public ::testing::Test {
  protected:
    std::string folder() const { return dir_.path().string() + "/"; }
    std::string read(const std::string& name) const { return test::read_file(dir_ / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
    // Sorted, since directory iteration has no fixed order; tests can compare the whole list.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
};

// Fits Answer and ignores the segment number: every request gets the correct reply.
inline FaultReply plain(const FaultRequest& q, int, ServedFile& f) { return f.answer(q); }

}  // namespace zemlo::download::engine_test
