/*
 * Pins down helpers that turn text into pieces of an HTTP request and read the length out of a
 * header block. The encoder and the length reader run through tables whose case name SCOPED_TRACE
 * adds to a failure, while the validity checks are plain expectations. No object is carried from
 * one case to the next.
 */
#include "bridge/http_text.h"

#include <gtest/gtest.h>

namespace zemlo::bridge {
namespace {

TEST(HttpText, PercentEncodesOnlyTheTarget) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Escapes already present survive: %20 stays %20 and does not become %2520. Other characters
    // are encoded byte by byte, so 文 with its three UTF-8 bytes gives %E6%96%87.
    const std::vector<Case> cases = {
        {"plain URL unchanged", "http://h:1/a/b?c=d&e=%20#f", "http://h:1/a/b?c=d&e=%20#f"},
        {"space, UTF-8 and controls", "http://h/a b/文?\x01\x7f",
         "http://h/a%20b/%E6%96%87?%01%7F"},
        {"CRLF cannot reach the request line", "http://h/a\r\nX: 1", "http://h/a%0D%0AX:%201"},
        {"authority left alone", "http://us er@h/", "http://us er@h/"},
        {"no path", "http://h", "http://h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(percent_encode_target(c.in), c.out);
    }
}

TEST(HttpText, HeaderChecks) {
    // An empty method is accepted, while an empty header name below is refused.
    EXPECT_TRUE(valid_method(""));
    EXPECT_TRUE(valid_method("PROPFIND"));
    EXPECT_TRUE(valid_method("m-search"));
    EXPECT_FALSE(valid_method("GET /x"));
    EXPECT_FALSE(valid_method("GET\r\n"));
    // The explicit length keeps the NUL in the string; built from the pointer alone it would end
    // before the NUL and test just G.
    EXPECT_FALSE(valid_method(std::string("G\0", 2)));
    EXPECT_TRUE(valid_header_name("X-A"));
    EXPECT_FALSE(valid_header_name(""));
    EXPECT_FALSE(valid_header_name("X:A"));
    EXPECT_FALSE(valid_header_name("X\nA"));
    EXPECT_TRUE(valid_header_value(""));
    EXPECT_TRUE(valid_header_value("a=1; b=2"));
    EXPECT_FALSE(valid_header_value("a\r"));
    EXPECT_FALSE(valid_header_value("a\n"));
    EXPECT_FALSE(valid_header_value(std::string("a\0", 2)));
}

TEST(HttpText, ContentLengthOfAHeaderBlock) {
    struct Case {
        const char* name;
        std::string block;
        std::int64_t length;
    };
    // -1 means that there is no such header, which keeps it apart from a real length of 0.
    const std::vector<Case> cases = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 12},
        {"any case, no blank", "HTTP/1.1 200 OK\r\ncontent-length:7\r\n\r\n", 7},
        {"the first one counts", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n",
         1},
        {"a longer name containing it does not count",
         "HTTP/1.1 200 OK\r\nX-Content-Length: 0\r\nContent-Length: 9\r\n\r\n", 9},
        {"none", "HTTP/1.1 200 OK\r\nX: 1\r\n\r\n", -1},
        {"zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0},
        {"beyond 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 6442450944\r\n\r\n", 6442450944},
        {"at the end without CRLF", "HTTP/1.1 200 OK\r\nContent-Length: 33", 33},
        {"empty block", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(content_length_of(c.block), c.length);
    }
}

}  // namespace
}  // namespace zemlo::bridge
