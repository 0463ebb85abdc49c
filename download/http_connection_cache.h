// The segmented engine's idle connections, kept between exchanges by origin, so that a work
// item's next range, a later work item and another task of the same server carry on over a
// connection that is already open instead of connecting (and, over TLS, shaking hands) again.
// A connection that must be new after all (none idle for the origin) still resumes the TLS
// session of an earlier one: the connections of a cache have one HttpConnectionShare.
//
// libcurl's own shared connection cache (CURL_LOCK_DATA_CONNECT) does not support handles
// running in several threads at once, so the unit kept here is a whole handle, which owns its
// connection; a handle is used by one thread at a time.
//
// At most `max_idle` connections are kept idle (the longest idle ones go first), none longer
// than `max_idle_time` (a server closes idle connections after a while; a connection older
// than that is closed here rather than handed out).
//
// Threads: take and give_back from any thread (one lock guards the idle list; handles are
// created and closed outside it). Every connection taken must be given back or destroyed
// before the cache is destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "download/http_connection.h"
#include "download/http_connection_share.h"

namespace zemlo::download {

class HttpConnectionCache {
  public:
    explicit HttpConnectionCache(std::size_t max_idle = 32,
                                 std::chrono::seconds max_idle_time = std::chrono::seconds(50));
    ~HttpConnectionCache();
    HttpConnectionCache(const HttpConnectionCache&) = delete;
    HttpConnectionCache& operator=(const HttpConnectionCache&) = delete;

    // The connection given back last for the origin of `url`, else a new one.
    std::unique_ptr<HttpConnection> take(const std::string& url);
    // Keeps `connection` idle for the origin of its last exchange.
    void give_back(std::unique_ptr<HttpConnection> connection);

    std::size_t idle_count();

  private:
    // Removes the connections idle for too long (or beyond the limit) from the list; the
    // caller closes them outside the lock.
    void expire(std::chrono::steady_clock::time_point now,
                std::deque<std::unique_ptr<HttpConnection>>& closing);

    const std::size_t max_idle_;
    const std::chrono::seconds max_idle_time_;
    std::unique_ptr<HttpConnectionShare> share_;
    std::mutex mutex_;
    std::deque<std::unique_ptr<HttpConnection>> idle_;  // longest idle first
};

// Holds a connection of a cache for one scope: taken at construction, given back at the end.
class HttpConnectionLease {
  public:
    HttpConnectionLease(HttpConnectionCache& cache, const std::string& url)
        : cache_(cache), connection_(cache.take(url)) {}
    ~HttpConnectionLease() { release(); }
    HttpConnectionLease(const HttpConnectionLease&) = delete;
    HttpConnectionLease& operator=(const HttpConnectionLease&) = delete;

    // Null once released.
    HttpConnection& operator*() { return *connection_; }
    // Gives the connection back before the scope ends.
    void release() {
        if (connection_) cache_.give_back(std::move(connection_));
    }

  private:
    HttpConnectionCache& cache_;
    std::unique_ptr<HttpConnection> connection_;
};

}  // namespace zemlo::download
