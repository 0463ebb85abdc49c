// The engine's connections and their cache: which origin a URL belongs to, which idle
// connection a request takes, and how long idle connections are kept.
#include "download/http_connection_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace zemlo::download {
namespace {

using namespace std::chrono_literals;

// A URL with no scheme counts as http, a port stays as written, and the path, query and fragment
// are dropped even when no slash comes before the query.
TEST(HttpOrigin, SchemeHostAndPortInLowerCase) {
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"http://127.0.0.1:8080/a/b.bin?x=1", "http://127.0.0.1:8080"},
        {"HTTPS://Example.ORG/File.BIN", "https://example.org"},
        {"https://example.org:8443", "https://example.org:8443"},
        {"https://example.org?q#f", "https://example.org"},
        {"example.org/a", "http://example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(http_origin(c.url), c.origin);
    }
}

// A connection whose last exchange went to `url`.
std::unique_ptr<HttpConnection> used_for(HttpConnectionCache& cache, const std::string& url) {
    // The origin is set by hand because no exchange with a server takes place in these tests;
    // without it the cache could not match the connection to a later URL.
    std::unique_ptr<HttpConnection> connection = cache.take(url);
    connection->set_origin(http_origin(url));
    return connection;
}

TEST(HttpConnectionCache, ARequestTakesTheLatestIdleConnectionOfItsOrigin) {
    HttpConnectionCache cache;
    std::unique_ptr<HttpConnection> a1 = used_for(cache, "http://a.test/1");
    // a1 is still held here, so the cache has nothing idle to hand out and must make a second
    // connection.
    std::unique_ptr<HttpConnection> a2 = used_for(cache, "http://a.test/2");
    std::unique_ptr<HttpConnection> b = used_for(cache, "https://b.test/1");
    ASSERT_NE(a1.get(), a2.get());
    HttpConnection* const a1_raw = a1.get();
    HttpConnection* const a2_raw = a2.get();
    HttpConnection* const b_raw = b.get();
    // b goes back between the two a.test connections, so the takes below must choose by origin as
    // well as by how recently a connection came back.
    cache.give_back(std::move(a1));
    cache.give_back(std::move(b));
    cache.give_back(std::move(a2));
    EXPECT_EQ(cache.idle_count(), 3u);

    std::unique_ptr<HttpConnection> taken = cache.take("http://A.test/other");
    EXPECT_EQ(taken.get(), a2_raw);
    std::unique_ptr<HttpConnection> next = cache.take("http://a.test/3");
    EXPECT_EQ(next.get(), a1_raw);
    // None idle for the origin any more: a new one, and the other origin's stays idle.
    std::unique_ptr<HttpConnection> fresh = cache.take("http://a.test/4");
    EXPECT_NE(fresh.get(), b_raw);
    EXPECT_EQ(cache.idle_count(), 1u);
    // The temporary lives until the end of the statement, so the pointer is compared while the
    // connection still exists.
    EXPECT_EQ(cache.take("https://b.test/2").get(), b_raw);
}

TEST(HttpConnectionCache, IdleConnectionsAreBoundedInNumberAndTime) {
    {
        // With room for two, the third give_back pushes out c1, which came back first.
        HttpConnectionCache cache(2);
        std::unique_ptr<HttpConnection> c1 = used_for(cache, "http://a.test/");
        std::unique_ptr<HttpConnection> c2 = used_for(cache, "http://a.test/");
        std::unique_ptr<HttpConnection> c3 = used_for(cache, "http://a.test/");
        HttpConnection* const c2_raw = c2.get();
        HttpConnection* const c3_raw = c3.get();
        cache.give_back(std::move(c1));
        cache.give_back(std::move(c2));
        cache.give_back(std::move(c3));
        // The longest idle one went.
        EXPECT_EQ(cache.idle_count(), 2u);
        // The connection taken here is destroyed with the temporary and does not go back, so the
        // next take has to reach c2.
        EXPECT_EQ(cache.take("http://a.test/").get(), c3_raw);
        EXPECT_EQ(cache.take("http://a.test/").get(), c2_raw);
    }
    {
        // The limit of zero seconds makes the 5 ms sleep enough to outlast it, while the room for
        // eight rules out the count as the cause.
        HttpConnectionCache cache(8, 0s);
        std::unique_ptr<HttpConnection> c = used_for(cache, "http://a.test/");
        HttpConnection* const raw = c.get();
        cache.give_back(std::move(c));
        std::this_thread::sleep_for(5ms);
        // Idle beyond the limit: closed, not handed out.
        std::unique_ptr<HttpConnection> taken = cache.take("http://a.test/");
        EXPECT_NE(taken.get(), raw);
        EXPECT_EQ(cache.idle_count(), 0u);
    }
}

TEST(HttpConnectionCache, ALeaseGivesItsConnectionBack) {
    HttpConnectionCache cache;
    HttpConnection* raw = nullptr;
    {
        HttpConnectionLease lease(cache, "http://a.test/");
        (*lease).set_origin(http_origin("http://a.test/"));
        // The address outlives the lease and is used for comparison alone.
        raw = &*lease;
        EXPECT_EQ(cache.idle_count(), 0u);
    }
    // The lease ended with the block above, and its destructor put the connection back.
    EXPECT_EQ(cache.idle_count(), 1u);
    HttpConnectionLease again(cache, "http://a.test/x");
    EXPECT_EQ(&*again, raw);
    // An early release returns the connection while the lease object itself is still in scope.
    again.release();
    EXPECT_EQ(cache.idle_count(), 1u);
}

}  // namespace
}  // namespace zemlo::download
