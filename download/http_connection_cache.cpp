/*
 * Queues idle handles by the time they came back and matches them to a URL by origin. A taken
 * handle leaves the queue and belongs to the taker, yet still refers to the cache's share. Both
 * taking and giving back trim the queue through expire.
 */
#include "download/http_connection_cache.h"

#include "download/http_connection_share.h"

namespace zemlo::download {

HttpConnectionCache::HttpConnectionCache(std::size_t max_idle, std::chrono::seconds max_idle_time)
    : max_idle_(max_idle),
      max_idle_time_(max_idle_time),
      share_(std::make_unique<HttpConnectionShare>()) {}

HttpConnectionCache::~HttpConnectionCache() {
    // The handles leave the share before it goes.
    idle_.clear();
}

void HttpConnectionCache::expire(std::chrono::steady_clock::time_point now,
                                 std::deque<std::unique_ptr<HttpConnection>>& closing) {
    // give_back appends in time order, so the front is the longest idle and the loop can stop at
    // the first one that may stay.
    while (!idle_.empty() &&
           (idle_.size() > max_idle_ || now - idle_.front()->idle_since > max_idle_time_)) {
        closing.push_back(std::move(idle_.front()));
        idle_.pop_front();
    }
}

std::unique_ptr<HttpConnection> HttpConnectionCache::take(const std::string& url) {
    const std::string origin = http_origin(url);
    // Declared before the lock, so it is destroyed after the unlock and closing handles holds up
    // no other thread.
    std::deque<std::unique_ptr<HttpConnection>> closing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        expire(std::chrono::steady_clock::now(), closing);
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if ((*it)->origin() != origin) continue;
            std::unique_ptr<HttpConnection> found = std::move(*it);
            // base() of a reverse iterator points one past its element, hence the next; what is
            // erased is the already emptied pointer.
            idle_.erase(std::next(it).base());
            return found;
        }
    }
    return std::make_unique<HttpConnection>(share_.get());
}

void HttpConnectionCache::give_back(std::unique_ptr<HttpConnection> connection) {
    if (!connection || !connection->easy()) return;
    const auto now = std::chrono::steady_clock::now();
    connection->idle_since = now;
    std::deque<std::unique_ptr<HttpConnection>> closing;
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(connection));
    expire(now, closing);
}

std::size_t HttpConnectionCache::idle_count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
}

}  // namespace zemlo::download
