/*
 * Checks how a file request is turned into a status, an offset, a length and a Content-Range,
 * without any server or file. A table of header sets runs against one imagined file with a fixed
 * size, tag and modification time; separate tests cover an empty file and sizes beyond 32 bits.
 * The rest checks the helpers around such an answer: HTTP dates in both directions, and the
 * headers that make a file a download.
 */
#include "service/file_response.h"

#include <gtest/gtest.h>

namespace zemlo::service {
namespace {

constexpr std::uint64_t kSize = 1000;
// The quotes belong to the entity tag itself, so header values compared with it must carry them
// too.
constexpr std::string_view kTag = "\"v2\"";
constexpr std::time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr const char* kModifiedText = "Sun, 06 Nov 1994 08:49:37 GMT";

// Builds the headers from positional texts in the order range, if-range, if-none-match,
// if-modified-since. An argument left out becomes an empty text, which the cases use for a header
// that was not sent.
FileRequestHeaders H(std::string range = {}, std::string if_range = {},
                     std::string if_none_match = {}, std::string if_modified_since = {}) {
    return {std::move(range), std::move(if_range), std::move(if_none_match),
            std::move(if_modified_since)};
}

// One request and the answer expected for it. Offset and length describe the bytes to send; both
// are 0 for 304 and 416, which send no part of the file.
struct RangeCase {
    const char* name;
    FileRequestHeaders headers;
    int status;
    std::uint64_t offset;
    std::uint64_t length;
    const char* content_range;
};

class FileAnswerTest : public testing::TestWithParam<RangeCase> {};

TEST_P(FileAnswerTest, AnswersAsTheRulesSay) {
    const RangeCase& c = GetParam();
    const FileAnswer answer = answer_file_request(c.headers, kSize, kTag, kModified);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.offset, c.offset);
    EXPECT_EQ(answer.length, c.length);
    EXPECT_EQ(answer.content_range, c.content_range);
}

// Range ends are inclusive, so 0-99 is 100 bytes. A suffix counts from the end: -100 starts at
// 1000 - 100 = 900, and -5000 is cut to the whole file. An end past the file is clamped, so
// 990-5000 leaves 990 to 999, 10 bytes. Ranges that are well formed but select nothing give 416,
// while malformed, reversed or multiple ones are ignored and give the whole file with 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileAnswerTest,
    testing::Values(
        RangeCase{"NoRange", H(), 200, 0, 1000, ""},
        RangeCase{"FirstHundred", H("bytes=0-99"), 206, 0, 100, "bytes 0-99/1000"},
        RangeCase{"OpenEnded", H("bytes=900-"), 206, 900, 100, "bytes 900-999/1000"},
        RangeCase{"Suffix", H("bytes=-100"), 206, 900, 100, "bytes 900-999/1000"},
        RangeCase{"SuffixLongerThanFile", H("bytes=-5000"), 206, 0, 1000, "bytes 0-999/1000"},
        RangeCase{"EndBeyondFile", H("bytes=990-5000"), 206, 990, 10, "bytes 990-999/1000"},
        RangeCase{"UnitAnyCase", H("Bytes=5-9"), 206, 5, 5, "bytes 5-9/1000"},
        RangeCase{"StartAtEnd", H("bytes=1000-"), 416, 0, 0, "bytes */1000"},
        RangeCase{"EmptySuffix", H("bytes=-0"), 416, 0, 0, "bytes */1000"},
        RangeCase{"SeveralRangesIgnored", H("bytes=0-1,5-9"), 200, 0, 1000, ""},
        RangeCase{"OtherUnitIgnored", H("items=0-1"), 200, 0, 1000, ""},
        RangeCase{"BackwardsIgnored", H("bytes=9-5"), 200, 0, 1000, ""},
        RangeCase{"GarbageIgnored", H("bytes=abc"), 200, 0, 1000, ""},
        RangeCase{"IfRangeCurrentTag", H("bytes=10-19", "\"v2\""), 206, 10, 10, "bytes 10-19/1000"},
        RangeCase{"IfRangeOldTag", H("bytes=10-19", "\"v1\""), 200, 0, 1000, ""},
        RangeCase{"IfRangeWeakTagNeverMatches", H("bytes=10-19", "W/\"v2\""), 200, 0, 1000, ""},
        RangeCase{"IfRangeCurrentDate", H("bytes=10-19", kModifiedText), 206, 10, 10,
                  "bytes 10-19/1000"},
        RangeCase{"IfRangeOtherDate", H("bytes=10-19", "Mon, 07 Nov 1994 08:49:37 GMT"), 200, 0,
                  1000, ""},
        RangeCase{"NoneMatchCurrent", H("", "", "\"v1\", \"v2\""), 304, 0, 0, ""},
        RangeCase{"NoneMatchWeakForm", H("", "", "W/\"v2\""), 304, 0, 0, ""},
        RangeCase{"NoneMatchStar", H("bytes=0-9", "", "*"), 304, 0, 0, ""},
        RangeCase{"NoneMatchOther", H("", "", "\"v1\""), 200, 0, 1000, ""},
        RangeCase{"ModifiedSinceSameDate", H("", "", "", kModifiedText), 304, 0, 0, ""},
        RangeCase{"ModifiedSinceEarlier", H("", "", "", "Sat, 05 Nov 1994 08:49:37 GMT"), 200, 0,
                  1000, ""},
        // If-None-Match decides alone when it is present.
        RangeCase{"NoneMatchOverridesDate", H("", "", "\"v1\"", kModifiedText), 200, 0, 1000, ""}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(FileAnswer, EmptyFileHasNoSatisfiableRange) {
    // With size 0 there is no first byte to start at and no last byte to count back from, so both
    // forms of range fail; the plain request still succeeds.
    EXPECT_EQ(answer_file_request(H("bytes=0-"), 0, kTag, kModified).status, 416);
    EXPECT_EQ(answer_file_request(H("bytes=-1"), 0, kTag, kModified).status, 416);
    EXPECT_EQ(answer_file_request({}, 0, kTag, kModified).status, 200);
}

TEST(FileAnswer, LargeOffsetsKeepTheirValue) {
    // 40 GiB, with a range starting at 32 GiB and 8 GiB long. These are multiples of 2^32, so a
    // value passed through a 32-bit integer would come out as 0.
    const std::uint64_t size = 40ull << 30;
    const FileAnswer answer = answer_file_request(H("bytes=34359738368-"), size, kTag, kModified);
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.offset, 32ull << 30);
    EXPECT_EQ(answer.length, 8ull << 30);
    EXPECT_EQ(answer.content_range, "bytes 34359738368-42949672959/42949672960");
}

TEST(HttpDate, WritesAndReadsTheFixedFormat) {
    EXPECT_EQ(http_date(kModified), kModifiedText);
    EXPECT_EQ(parse_http_date(kModifiedText), kModified);
    EXPECT_EQ(parse_http_date(http_date(1704067200)), 1704067200);
    // The older form with a full weekday and two-digit year is refused, as are a misspelled month
    // and an empty text.
    EXPECT_FALSE(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"));
    EXPECT_FALSE(parse_http_date("Sun, 06 Nox 1994 08:49:37 GMT"));
    EXPECT_FALSE(parse_http_date(""));
}

// The name as the download's name: exact in filename*, and a quoted ASCII stand-in that no
// character of the name can end early.
TEST(AttachmentDisposition, NamesTheFileAndNothingElse) {
    struct Case {
        std::string name;
        std::string stand_in;
        std::string encoded;
    };
    // The quoted name gets one underscore per character, not per byte: two Chinese characters give
    // "__" and the four-byte emoji gives "_". Quotes, backslashes, percent signs and tabs are
    // replaced too, while a semicolon may stay because it sits inside the quotes.
    for (const Case& c : {
             Case{"readme.txt", "readme.txt", "readme.txt"},
             Case{"电影 1.mp4", "__ 1.mp4", "%E7%94%B5%E5%BD%B1%201.mp4"},
             Case{"a\"; filename=x.sh", "a_; filename=x.sh", "a%22%3B%20filename%3Dx.sh"},
             Case{"50% off\\.html", "50_ off_.html", "50%25%20off%5C.html"},
             Case{"tab\there", "tab_here", "tab%09here"},
             Case{"emoji 😀.txt", "emoji _.txt", "emoji%20%F0%9F%98%80.txt"},
         }) {
        EXPECT_EQ(attachment_disposition(c.name),
                  "attachment; filename=\"" + c.stand_in + "\"; filename*=UTF-8''" + c.encoded)
            << c.name;
    }
    const auto headers = attachment_headers("x.html");
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].first, "Content-Disposition");
    EXPECT_EQ(headers[1],
              (std::pair<std::string, std::string>{"Content-Security-Policy", "sandbox"}));
    EXPECT_EQ(headers[2],
              (std::pair<std::string, std::string>{"X-Content-Type-Options", "nosniff"}));
}

}  // namespace
}  // namespace zemlo::service
