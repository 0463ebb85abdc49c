// The probe: size, byte-range support and validator of a resource, from scripted servers.
#include "download/http_probe.h"

#include <gtest/gtest.h>

#include <functional>

#include "download/http_connection.h"
#include "fault_server.h"

namespace zemlo::download {
namespace {

using test::FaultReply;
using test::FaultRequest;
using test::FaultServer;
using test::serve_file;

// The length is the total expected in the size cases below, so a change here must be matched in
// their 12345 entries.
const std::string kFile(12345, 'z');

FaultReply not_allowed() {
    FaultReply r;
    r.status = 405;
    return r;
}

// The request is taken by value, so dropping its range leaves the caller's copy intact. Passing
// the result to serve_file plays a server that answers a range request with the whole file.
FaultRequest without_range(FaultRequest q) {
    q.range.reset();
    return q;
}

TEST(HttpProbe, SizeRangesAndValidator) {
    struct Case {
        const char* name;
        std::function<FaultReply(const FaultRequest&)> server;
        bool ok;
        bool size_known;
        std::int64_t size;
        bool ranges;
        std::string validator;
    };
    // Where no size is expected the size column still holds 0, because file_size is compared even
    // when size_known is false.
    const Case cases[] = {
        {"HEAD with a length, ranges honoured", [](auto& q) { return serve_file(kFile, q); }, true,
         true, 12345, true, "\"v1\""},
        {"HEAD refused, the 1-1 range gives the total",
         [](auto& q) { return q.method == "HEAD" ? not_allowed() : serve_file(kFile, q); }, true,
         true, 12345, true, "\"v1\""},
        {"no length at all",
         [](auto& q) {
             // Both steps matter: without a range there is no total to read from a partial answer,
             // and the chunked body carries no Content-Length.
             FaultReply r = serve_file(kFile, without_range(q));
             r.chunked = true;
             return r;
         },
         true, false, 0, false, "\"v1\""},
        {"server ignores byte ranges", [](auto& q) { return serve_file(kFile, without_range(q)); },
         true, true, 12345, false, "\"v1\""},
        {"HEAD refused and the range answered whole",
         [](auto& q) {
             // The size is still expected here, since an answer with the whole file carries its
             // full length, while ranges must come out false.
             return q.method == "HEAD" ? not_allowed() : serve_file(kFile, without_range(q));
         },
         true, true, 12345, false, "\"v1\""},
        {"nothing found",
         [](auto&) {
             FaultReply r;
             r.status = 404;
             return r;
         },
         false, false, 0, false, ""},
        {"If-Range never honoured: ranges without the validator",
         [](auto& q) {
             // A plain range works but one sent with If-Range gets the whole file. The probe must
             // then report ranges as true and leave the validator empty.
             return serve_file(kFile, q.header("if-range").empty() ? q : without_range(q));
         },
         true, true, 12345, true, ""},
        {"weak ETag: Last-Modified is the validator",
         [](auto& q) {
             // The server honours If-Range with its date.
             FaultRequest date_matched = q;
             // This date must stay identical to the Last-Modified value below. On a match If-Range
             // is removed from a copy, as q is const, so the range is served as if unconditional.
             if (q.header("if-range") == "Tue, 15 Dec 2026 10:00:00 GMT") {
                 date_matched.headers.erase("if-range");
             }
             FaultReply r = serve_file(kFile, date_matched, "W/\"weak\"");
             r.header("Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT");
             return r;
         },
         true, true, 12345, true, "Tue, 15 Dec 2026 10:00:00 GMT"},
        {"one-byte file: no range check", [](auto& q) { return serve_file("x", q); }, true, true, 1,
         false, "\"v1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and connection for each case keep one case's answers from affecting the
        // next.
        FaultServer server(c.server);
        HttpConnection connection;
        const HttpProbeResult probe = http_probe(connection, server.url("/f"), "", {}, {});
        EXPECT_EQ(probe.ok, c.ok);
        EXPECT_EQ(probe.size_known, c.size_known);
        EXPECT_EQ(probe.file_size, c.size);
        EXPECT_EQ(probe.ranges, c.ranges);
        EXPECT_EQ(probe.validator, c.validator);
    }
}

// The block has a lower-case header name and a blank before a colon, so matching must ignore case
// and allow blanks. Content-Length gives 1, the size of the part, and Content-Range gives 99, the
// total after the slash.
TEST(HttpProbe, LengthPatternsReadTheFirstMatchAnywhereInTheBlock) {
    const std::string block =
        "HTTP/1.1 206 Partial Content\r\ncontent-range: bytes 1-1/99\r\n"
        "Content-Length : 1\r\n\r\n";
    EXPECT_EQ(http_length_from_headers(R"(Content-Length\s*:\s*([0-9]+))", block), 1);
    EXPECT_EQ(http_length_from_headers(R"(Content-Range\s*:\s*bytes\s*[^\/]+\/([0-9]+))", block),
              99);
    EXPECT_EQ(http_length_from_headers(R"(ETag\s*:\s*([0-9]+))", block), std::nullopt);
    // The digits match the pattern but exceed a 64-bit integer, so the result is empty, not a
    // wrapped or clamped length.
    EXPECT_EQ(http_length_from_headers(R"(Content-Length\s*:\s*([0-9]+))",
                                       "Content-Length: 99999999999999999999999\r\n"),
              std::nullopt);
}

}  // namespace
}  // namespace zemlo::download
