// One exchange of the HTTP engine against scripted server answers: which answers are taken,
// which fail and how, and that nothing of a wrong answer is handed on to be written.
#include "download/http_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "download/http_connection.h"
#include "download/http_task.h"
#include "fault_server.h"
#include "support/test_data.h"

namespace zemlo::download {
namespace {

using test::FaultReply;
using test::FaultRequest;
using test::FaultServer;
using test::serve_file;

constexpr std::int64_t S = kHttpSegmentSize;

using zemlo::test::make_data;

// Four segments, the last of only 100 bytes, so that a piece which is shorter than a segment but
// still correct occurs in the rows below.
const std::string kData = make_data(3 * S + 100);

// A request for segments first..last of kData.
HttpBodyRequest ranged(std::int32_t first, std::int32_t last, const std::string& url) {
    HttpBodyRequest r;
    r.url = url;
    r.ranged = true;
    r.first = http_segment_first_byte(first);
    // Both ends are inclusive, and the file size cuts the last one: segment 3 ends at byte 3 * S +
    // 99, not at 4 * S - 1.
    r.last = http_segment_last_byte(last, static_cast<std::int64_t>(kData.size()));
    r.total = static_cast<std::int64_t>(kData.size());
    return r;
}

HttpBodyRequest whole(const std::string& url) {
    HttpBodyRequest r;
    r.url = url;
    // With no range to compare against, this size is what shows that a body runs on too long.
    r.total = static_cast<std::int64_t>(kData.size());
    return r;
}

// The range answer with one thing changed.
FaultReply with_range(const FaultRequest& q, const std::function<void(FaultReply&)>& change) {
    // Starting from the correct answer keeps each row to a single fault, so the outcome can be put
    // down to that fault.
    FaultReply reply = serve_file(kData, q);
    change(reply);
    return reply;
}

void set_header(FaultReply& reply, const std::string& name, const std::string& value) {
    // Only a header that is already there is changed, and the name must match exactly, case
    // included; otherwise the reply stays as it was and the row would test a correct answer.
    for (auto& [n, v] : reply.headers) {
        if (n == name) v = value;
    }
}

void drop_header(FaultReply& reply, const std::string& name) {
    std::erase_if(reply.headers, [&](const auto& h) { return h.first == name; });
}

// One scripted answer and what the exchange must make of it. The request is a function of the URL
// because the address is known only once the row's own server has been started.
struct Case {
    const char* name;
    std::function<FaultReply(const FaultRequest&)> server;
    std::function<HttpBodyRequest(const std::string& url)> request;
    HttpBodyOutcome outcome;
    std::vector<std::int64_t> delivered;  // offsets of the pieces handed on, in order
    // False: the pieces handed on are some of `delivered` (how many arrive before the fault
    // is seen depends on how the bytes are cut into reads).
    bool exact = true;
};

std::string range_of(std::int64_t first, std::int64_t last) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(kData.size());
}

// The table is built on the first call and kept. The lambdas need no captures, since kData and S
// are at namespace scope; a row that leaves out the last field gets an exact comparison.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"one segment",
         [](auto& q) { return serve_file(kData, q); },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::Complete,
         {S}},
        {"a run of segments up to the short last one",
         [](auto& q) { return serve_file(kData, q); },
         [](auto& u) { return ranged(1, 3, u); },
         HttpBodyOutcome::Complete,
         {S, 2 * S, 3 * S}},
        {"server ignores the range",
         [](auto& q) {
             // The request is const, so a copy loses its range and serve_file answers as if none
             // had been asked for.
             FaultRequest plain = q;
             plain.range.reset();
             return serve_file(kData, plain);
         },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::ServerFault,
         {}},
        {"Content-Range shifted by one",
         [](auto& q) {
             // Bytes S + 1 to 2 * S are as many as the S to 2 * S - 1 asked for, so a check of the
             // length alone would let this pass and the data would land one byte off.
             return with_range(
                 q, [](auto& r) { set_header(r, "Content-Range", range_of(S + 1, 2 * S)); });
         },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::ServerFault,
         {}},
        {"Content-Range shorter than asked",
         [](auto& q) {
             return with_range(q, [](auto& r) {
                 // Header and body are shortened together and agree with each other, which leaves
                 // only the comparison with the requested range to catch the missing byte.
                 set_header(r, "Content-Range", range_of(S, 2 * S - 2));
                 r.body.pop_back();
             });
         },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::ServerFault,
         {}},
        {"Content-Range missing",
         [](auto& q) { return with_range(q, [](auto& r) { drop_header(r, "Content-Range"); }); },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::ServerFault,
         {}},
        {"Content-Range with another total",
         [](auto& q) {
             return with_range(q, [](auto& r) {
                 // The range is the one asked for and only the total differs from the known size.
                 // That means another file rather than a bad answer, hence Changed and not
                 // ServerFault.
                 set_header(
                     r, "Content-Range",
                     "bytes " + std::to_string(S) + "-" + std::to_string(2 * S - 1) + "/999999");
             });
         },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::Changed,
         {}},
        {"body shorter than the range",
         [](auto& q) { return with_range(q, [](auto& r) { r.body.resize(r.body.size() - 10); }); },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::BodyFault,
         {}},
        {"body longer than the range",
         [](auto& q) {
             return with_range(q, [](auto& r) {
                 r.body += "0123456789";
                 // Chunked, the answer declares no length, so the ten extra bytes reach the client
                 // as part of the body instead of lying beyond a declared end.
                 r.chunked = true;
             });
         },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::BodyFault,
         {}},
        {"connection dropped mid-body",
         [](auto& q) { return with_range(q, [](auto& r) { r.drop_after = S / 2; }); },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::BodyFault,
         {}},
        {"empty body",
         [](auto& q) { return with_range(q, [](auto& r) { r.body.clear(); }); },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::BodyFault,
         {}},
        {"status 503",
         [](auto&) {
             FaultReply r;
             r.status = 503;
             r.body = "busy";
             return r;
         },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::ServerFault,
         {}},
        {"compressed body",
         [](auto& q) {
             // The bytes stay as they were and the header alone causes the refusal: offsets in an
             // encoded body would not be offsets in the file.
             return with_range(q, [](auto& r) { r.header("Content-Encoding", "gzip"); });
         },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::ServerFault,
         {}},
        {"redirect to the file",
         [](auto& q) {
             // The request goes to "/file-moved", so the first answer is the 302 and only the
             // second request reaches this branch. The checks therefore have to apply to the final
             // answer, not to the redirect.
             if (q.path == "/file") return serve_file(kData, q);
             FaultReply r;
             r.status = 302;
             r.header("Location", "/file");
             return r;
         },
         [](auto& u) { return ranged(2, 2, u + "-moved"); },
         HttpBodyOutcome::Complete,
         {2 * S}},
        {"run answered without a length",
         [](auto& q) { return with_range(q, [](auto& r) { r.chunked = true; }); },
         [](auto& u) { return ranged(0, 2, u); },
         HttpBodyOutcome::NoLength,
         {}},
        {"one segment answered without a length",
         [](auto& q) { return with_range(q, [](auto& r) { r.chunked = true; }); },
         [](auto& u) { return ranged(0, 0, u); },
         HttpBodyOutcome::Complete,
         {0}},
        {"stalled server",
         [](auto& q) {
             // The pause of 4 seconds must stay longer than the low-speed limit of 1 second that
             // the test sets, or the exchange would simply wait and complete.
             return with_range(q, [](auto& r) { r.stall = std::chrono::milliseconds(4000); });
         },
         [](auto& u) { return ranged(1, 1, u); },
         HttpBodyOutcome::BodyFault,
         {}},
        {"file changed: If-Range answered with the whole new file",
         [](auto& q) { return serve_file(kData, q, "\"v2\""); },
         [](auto& u) {
             // The validator sets this row apart from "server ignores the range": with If-Range
             // sent, a whole file in reply means that the version no longer matches, so the
             // outcome is Changed.
             HttpBodyRequest r = ranged(1, 1, u);
             r.validator = "\"v1\"";
             return r;
         },
         HttpBodyOutcome::Changed,
         {}},
        {"run dropped after two segments: only whole segments handed on",
         [](auto& q) { return with_range(q, [](auto& r) { r.drop_after = 2 * S + 10; }); },
         [](auto& u) { return ranged(0, 2, u); },
         HttpBodyOutcome::BodyFault,
         {0, S}},
        {"whole resource as one stream",
         [](auto& q) { return serve_file(kData, q); },
         [](auto& u) { return whole(u); },
         HttpBodyOutcome::Complete,
         {0, S, 2 * S, 3 * S}},
        {"whole resource, bytes already written skipped",
         [](auto& q) { return serve_file(kData, q); },
         [](auto& u) {
             HttpBodyRequest r = whole(u);
             // The stream still starts at byte 0; the first two segments are read and dropped, and
             // the first piece handed on has offset 2 * S.
             r.skip = 2 * S;
             return r;
         },
         HttpBodyOutcome::Complete,
         {2 * S, 3 * S}},
        {"whole resource of another version",
         [](auto& q) { return serve_file(kData, q, "\"v2\""); },
         [](auto& u) {
             // No range is asked for and the size is the same, so only the validator can tell the
             // two versions apart.
             HttpBodyRequest r = whole(u);
             r.validator = "\"v1\"";
             return r;
         },
         HttpBodyOutcome::Changed,
         {}},
        {"whole resource longer than its size",
         [](auto& q) {
             FaultReply r = serve_file(kData, q);
             // Five bytes past the known total. The piece at 3 * S is missing from the expected
             // offsets: the short last segment must not be handed on once the body has run past
             // its end.
             r.body += "extra";
             r.chunked = true;
             return r;
         },
         [](auto& u) { return whole(u); },
         HttpBodyOutcome::BodyFault,
         {0, S, 2 * S},
         false},
    };
    return all;
}

TEST(HttpBodyExchange, AnswersAreCheckedBeforeAByteIsHandedOn) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new server and a new connection for each row, so that a dropped or stalled connection
        // cannot affect the next one.
        FaultServer server(c.server);
        HttpConnection connection;
        HttpTransferLimits limits;
        limits.low_speed_seconds = 1;
        std::vector<std::int64_t> offsets;
        const HttpPieceSink sink = [&](std::int64_t offset, std::span<const char> bytes) {
            offsets.push_back(offset);
            const auto expected = kData.substr(static_cast<std::size_t>(offset), bytes.size());
            EXPECT_EQ(std::string(bytes.data(), bytes.size()), expected) << "offset " << offset;
            // A piece is one whole segment or ends exactly at the end of the file, as 3 * S + 100
            // does. A part of a segment cut off by a fault would fail here.
            EXPECT_TRUE(bytes.size() == static_cast<std::size_t>(S) ||
                        offset + static_cast<std::int64_t>(bytes.size()) ==
                            static_cast<std::int64_t>(kData.size()));
            return PieceAction::Continue;
        };
        const HttpBodyResult result =
            http_body_exchange(connection, c.request(server.url("/file")), limits, sink, {});
        EXPECT_EQ(result.outcome, c.outcome);
        if (c.exact) {
            EXPECT_EQ(offsets, c.delivered);
        } else {
            // Only membership is checked here, so receiving no pieces at all passes too.
            for (std::int64_t offset : offsets) {
                EXPECT_NE(std::find(c.delivered.begin(), c.delivered.end(), offset),
                          c.delivered.end());
            }
        }
    }
}

TEST(HttpBodyExchange, SendsTheRequestHeadersTheEngineAsksFor) {
    // The server's handler writes `seen` and the test reads it, so both take this lock. Both
    // variables are declared before the server, whose handler refers to them, and so outlive it.
    std::mutex mutex;
    FaultRequest seen;
    FaultServer server([&](const FaultRequest& q) {
        std::lock_guard<std::mutex> lock(mutex);
        seen = q;
        return serve_file(kData, q);
    });
    HttpConnection connection;
    HttpBodyRequest r = ranged(1, 1, server.url("/file"));
    r.cookie = "sid=42";
    r.validator = "\"v1\"";
    const HttpPieceSink sink = [](std::int64_t, std::span<const char>) {
        return PieceAction::Continue;
    };
    EXPECT_EQ(http_body_exchange(connection, r, {}, sink, {}).outcome, HttpBodyOutcome::Complete);
    {
        // The inner block releases the lock before the second exchange; held any longer, it would
        // block the handler and the answer would never come.
        std::lock_guard<std::mutex> lock(mutex);
        // Segment 1 with S = 131072: the first byte is S and the last, inclusive, is 2 * S - 1 =
        // 262143.
        EXPECT_EQ(seen.header("range"), "bytes=131072-262143");
        EXPECT_EQ(seen.header("if-range"), "\"v1\"");
        EXPECT_EQ(seen.header("cookie"), "sid=42");
        EXPECT_EQ(seen.header("accept-encoding"), "identity");
        EXPECT_EQ(seen.header("user-agent"), "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2)");
    }

    // A cookie with a line break is never sent: it could add headers of its own.
    r.cookie = "a=1\r\nX-Evil: 1";
    // The exchange still completes: the bad cookie is left out and the rest of the request is sent
    // as usual.
    EXPECT_EQ(http_body_exchange(connection, r, {}, sink, {}).outcome, HttpBodyOutcome::Complete);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(seen.header("cookie").empty());
    EXPECT_TRUE(seen.header("x-evil").empty());
}

TEST(HttpBodyExchange, StopAndWriteFailureEndTheExchange) {
    FaultServer server([](const FaultRequest& q) { return serve_file(kData, q); });
    // The same connection serves all three exchanges, so one that was ended early must leave it
    // usable for the next.
    HttpConnection connection;
    int calls = 0;
    const HttpPieceSink stop_after_first = [&](std::int64_t, std::span<const char>) {
        ++calls;
        return PieceAction::Stop;
    };
    EXPECT_EQ(
        http_body_exchange(connection, ranged(0, 2, server.url("/file")), {}, stop_after_first, {})
            .outcome,
        HttpBodyOutcome::Stopped);
    // Three segments were asked for, and no further piece may arrive after the sink has answered
    // Stop.
    EXPECT_EQ(calls, 1);
    const HttpPieceSink cannot_write = [](std::int64_t, std::span<const char>) {
        return PieceAction::WriteFailed;
    };
    EXPECT_EQ(
        http_body_exchange(connection, ranged(1, 1, server.url("/file")), {}, cannot_write, {})
            .outcome,
        HttpBodyOutcome::WriteFault);
    // The sink that fails is kept on purpose: a piece reaching it would give WriteFault, so
    // Stopped shows that the abort check took effect first.
    const HttpAbortCheck abort_now = [] { return true; };
    EXPECT_EQ(http_body_exchange(connection, ranged(1, 1, server.url("/file")), {}, cannot_write,
                                 abort_now)
                  .outcome,
              HttpBodyOutcome::Stopped);
}

}  // namespace
}  // namespace zemlo::download
