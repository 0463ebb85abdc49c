#include "bridge/json_reader.h"

#include <gtest/gtest.h>

namespace zemlo::bridge {
namespace {

TEST(JsonReader, StartsAsAnEmptyObject) {
    const JsonReader reader = JsonReader::create("da");
    EXPECT_EQ(reader.root_name(), "da");
    EXPECT_EQ(reader.to_text(), "{}");
    EXPECT_EQ(reader.get_text(""), "[object Object]");
    EXPECT_EQ(reader.get_text("code"), "");
}

TEST(JsonReader, ReadsValuesByPath) {
    JsonReader reader = JsonReader::create("da");
    ASSERT_TRUE(reader.parse(R"({"code":1,"data":{"notice":"x","go_url":"http://u/?a=1&b=\u4e2d",
        "list":[{"n":"a"},{"n":"b","v":[10,20.5,null,true]}],"none":null,"flag":false,
        "big":12345678901234567890,"neg":-7,"f":1.0,"tiny":1e-7,"huge":1e21,"frac":0.1},
        "a.b":2})"));
    struct Case {
        const char* path;
        std::string text;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"code", "1", "1"},
        {"data.notice", "x", "\"x\""},
        {"data.go_url", "http://u/?a=1&b=中", "\"http://u/?a=1&b=中\""},
        {"data.list[1].n", "b", "\"b\""},
        {"data.list[1].v", "10,20.5,,true", "[10,20.5,null,true]"},
        {"data.list[1].v[3]", "true", "true"},
        {"data.list[0]", "[object Object]", "{\"n\":\"a\"}"},
        {"data.none", "", "null"},
        {"data.flag", "false", "false"},
        {"data.big", "12345678901234567890", "12345678901234567890"},
        {"data.neg", "-7", "-7"},
        {"data.f", "1", "1"},
        {"data.tiny", "1e-7", "1e-7"},
        {"data.huge", "1e+21", "1e+21"},
        {"data.frac", "0.1", "0.1"},
        // Paths that lead nowhere.
        {"data.missing", "", ""},
        {"code.length", "", ""},
        {"data.list[2]", "", ""},
        {"data.list.n", "", ""},
        {"data[0]", "", ""},
        {"a.b", "", ""},
        {"data..notice", "", ""},
        {"data.", "", ""},
        {".data", "", ""},
        {"data.list[x]", "", ""},
        {"data.list[-1]", "", ""},
        {"data.list[]", "", ""},
        {"data.list[1", "", ""},
        {"data.list[99999999999999999999999]", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(reader.get_text(c.path), c.text);
        EXPECT_EQ(reader.get_text(c.path, true), c.json);
    }
}

TEST(JsonReader, ToTextKeepsMemberOrderAndEscapes) {
    JsonReader reader = JsonReader::create("r");
    ASSERT_TRUE(reader.parse(
        "{ \"z\" : 1, \"a\" : [ ], \"s\" : \"q\\\"\\\\\\n\\u0001\\u2028\", \"z\":2 }"));
    EXPECT_EQ(reader.to_text(), "{\"z\":2,\"a\":[],\"s\":\"q\\\"\\\\\\n\\u0001\u2028\"}");
}

TEST(JsonReader, ParseIsStrict) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"object", "{\"a\":1}", true},
        {"array root", "[1,2]", true},
        {"string root", "\"s\"", true},
        {"number root", "0", true},
        {"null root fails", "null", false},
        {"JavaScript expression", "{a:1}", false},
        {"single quotes", "{'a':1}", false},
        {"trailing comma", "[1,]", false},
        {"comment", "{\"a\":1 /* c */}", false},
        {"trailing text", "{} x", false},
        {"two roots", "{}{}", false},
        {"empty", "", false},
        {"blank", "  ", false},
        {"hex number", "0x10", false},
        {"leading zero", "01", false},
        {"NaN", "NaN", false},
        {"bare control character in a string", "\"a\x01\"", false},
        {"invalid UTF-8 in a string", "\"\xff\"", false},
        {"NUL byte", std::string("{\"a\":1}\0", 8), false},
        {"unclosed", "{\"a\":[1", false},
        {"deep but allowed",
         std::string(JsonReader::kMaxDepth, '[') + std::string(JsonReader::kMaxDepth, ']'), true},
        {"too deep",
         std::string(JsonReader::kMaxDepth + 1, '[') + std::string(JsonReader::kMaxDepth + 1, ']'),
         false},
        {"brackets inside strings do not count",
         "[\"" + std::string(100000, '[') + "\\\"" + std::string(10, '{') + "\"]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonReader reader = JsonReader::create("r");
        EXPECT_EQ(reader.parse(c.text), c.ok);
        if (!c.ok) {
            EXPECT_EQ(reader.to_text(), "");
            EXPECT_EQ(reader.get_text(""), "");
            EXPECT_EQ(reader.get_text("a", true), "");
        }
    }
}

TEST(JsonReader, AFailedParseForgetsTheEarlierRoot) {
    JsonReader reader = JsonReader::create("r");
    ASSERT_TRUE(reader.parse("{\"code\":1}"));
    EXPECT_FALSE(reader.parse("{code:1}"));
    EXPECT_EQ(reader.get_text("code"), "");
}

TEST(JsonReader, LargeDocuments) {
    std::string text = "[";
    for (int i = 0; i < 200000; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    text += "]";
    JsonReader reader = JsonReader::create("r");
    ASSERT_TRUE(reader.parse(text));
    EXPECT_EQ(reader.get_text("[199999]"), "199999");
    EXPECT_EQ(reader.to_text(), text);
}

}  // namespace
}  // namespace zemlo::bridge
