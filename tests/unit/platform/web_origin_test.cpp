// Origins and canonical URLs as the browser forms them: what the program compares page
// addresses and requesting documents with.
#include "platform/os/web_origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemlo::os {
namespace {

TEST(WebOriginTest, OriginsOfUrls) {
    struct Case {
        std::string url;
        std::string origin;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:47800/", "http://127.0.0.1:47800"},
        {"http://LocalHost:47800/", "http://localhost:47800"},
        {"HTTPS://Cloud.Example/a/b?c#d", "https://cloud.example"},
        {"http://cloud.example:80/", "http://cloud.example"},
        {"https://cloud.example:443", "https://cloud.example"},
        {"http://cloud.example:443/", "http://cloud.example:443"},
        {"http://cloud.example:/x", "http://cloud.example"},
        {"http://cloud.example:08080/", "http://cloud.example:8080"},
        {"http://user:pass@cloud.example/", "http://cloud.example"},
        {"http://cloud.example@evil.example/", "http://evil.example"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"http://cloud.example?q", "http://cloud.example"},
        // Not an http(s) origin.
        {"null", ""},
        {"", ""},
        {"data:text/html,x", ""},
        {"file:///etc/passwd", ""},
        {"zmlo://download/1", ""},
        {"http:///path", ""},
        {"http://cloud.example:0/", ""},
        {"http://cloud.example:65536/", ""},
        {"http://cloud.example:8a/", ""},
        {"http://[::1/", ""},
        {"http://clo ud.example/", ""},
        {"http://cloud.example\n/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(web_origin(c.url), c.origin);
    }
}

TEST(WebOriginTest, CanonicalUrlsKeepThePathAsWritten) {
    EXPECT_EQ(canonical_url("http://LocalHost:80"), "http://localhost/");
    EXPECT_EQ(canonical_url("HTTP://LocalHost:47800/Login?X=%7C"),
              "http://localhost:47800/Login?X=%7C");
    EXPECT_EQ(canonical_url("https://a.example#x"), "https://a.example/#x");
    EXPECT_EQ(canonical_url("about:blank"), "");
}

TEST(WebOriginTest, SameOriginNeedsAnOriginOnBothSides) {
    EXPECT_TRUE(same_web_origin("http://A.example/x", "http://a.example:80/y"));
    EXPECT_FALSE(same_web_origin("http://a.example/", "https://a.example/"));
    EXPECT_FALSE(same_web_origin("null", "null"));
    EXPECT_FALSE(same_web_origin("", ""));
}

TEST(WebOriginTest, HttpSchemeInAnyLetterCase) {
    EXPECT_TRUE(has_http_scheme("http://a"));
    EXPECT_TRUE(has_http_scheme("HTTPS://a"));
    EXPECT_TRUE(has_http_scheme("hTtP://"));
    EXPECT_FALSE(has_http_scheme("a.com/x"));
    EXPECT_FALSE(has_http_scheme("ftp://a"));
    EXPECT_FALSE(has_http_scheme("http:/a"));
    EXPECT_FALSE(has_http_scheme(""));
}

TEST(WebOriginTest, AuthorityWithoutBlanksOrControlCharacters) {
    EXPECT_TRUE(valid_authority("http://h:1/a b"));
    EXPECT_FALSE(valid_authority("http://h 1/"));
    EXPECT_FALSE(valid_authority(std::string("http://h\0.x/", 12)));
    EXPECT_FALSE(valid_authority("http://h\r\n/"));
}

}  // namespace
}  // namespace zemlo::os
