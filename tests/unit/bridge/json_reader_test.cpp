/*
 * Exercises a JSON document holder through its whole life: created with an empty object as root,
 * filled by parse, queried by path, merged into by extend and written out by to_text. A successful
 * parse replaces the root and a failed one leaves none, a state that reads as empty text, unlike
 * the {} of a new reader. The lookups share one path syntax of dotted names and bracketed indexes,
 * with the empty path for the root.
 */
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
    // Numbers print as in JavaScript, 1.0 as 1 and 1e21 as 1e+21, except that 12345678901234567890
    // keeps the digits a double would lose.
    ASSERT_TRUE(reader.parse(R"({"code":1,"data":{"notice":"x","go_url":"http://u/?a=1&b=\u4e2d",
        "list":[{"n":"a"},{"n":"b","v":[10,20.5,null,true]}],"none":null,"flag":false,
        "big":12345678901234567890,"neg":-7,"f":1.0,"tiny":1e-7,"huge":1e21,"frac":0.1},
        "a.b":2})"));
    struct Case {
        const char* path;
        std::string text;
        std::string json;
    };
    // An array reads as its elements joined by commas with null as nothing, so [10,20.5,null,true]
    // gives 10,20.5,,true. A null member and a missing one both read as empty text; only the JSON
    // form tells them apart. The root does have a member called a.b, but a path splits at the dot
    // and looks for b inside a, so it can't be reached.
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
    // The name z occurs twice: the later value 2 wins but stays in the first one's place, ahead of
    // a. The control character U+0001 is written as an escape again, while U+2028 comes out as the
    // character itself.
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
    // The NUL case is seven characters of valid JSON and a NUL as the eighth, so the full length
    // has to be read. Nesting is accepted up to kMaxDepth and refused one level deeper. The 100000
    // brackets in the last case lie within a string, and the escaped quote after them must not be
    // taken for its end.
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
            // Without a root even the empty path finds nothing, so it doesn't give [object Object]
            // here.
            EXPECT_EQ(reader.to_text(), "");
            EXPECT_EQ(reader.get_text(""), "");
            EXPECT_EQ(reader.get_text("a", true), "");
        }
    }
}

TEST(JsonReader, AFailedParseForgetsTheEarlierRoot) {
    JsonReader reader = JsonReader::create("r");
    // This parse has to succeed first, since a new reader would also give empty text for code.
    ASSERT_TRUE(reader.parse("{\"code\":1}"));
    EXPECT_FALSE(reader.parse("{code:1}"));
    EXPECT_EQ(reader.get_text("code"), "");
}

TEST(JsonReader, LargeDocuments) {
    std::string text = "[";
    // Builds ["0","1",...,"199999"], with a comma before each element but the first. No blanks are
    // put in, so to_text must return exactly the same text.
    for (int i = 0; i < 200000; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    text += "]";
    JsonReader reader = JsonReader::create("r");
    ASSERT_TRUE(reader.parse(text));
    EXPECT_EQ(reader.get_text("[199999]"), "199999");
    EXPECT_EQ(reader.to_text(), text);
}

TEST(JsonReader, CountsArrayElementsOnly) {
    JsonReader reader = JsonReader::create("r");
    ASSERT_TRUE(reader.parse(R"({"list":[1,[2,3],{}],"empty":[],"obj":{"a":1},"s":"abc","n":5})"));
    struct Case {
        const char* path;
        std::size_t count;
    };
    // Only arrays are counted: obj has a member and s three characters, but both give 0, just like
    // a path that leads nowhere. An empty array therefore can't be told from a missing one by
    // count alone.
    const std::vector<Case> cases = {
        {"list", 3}, {"list[1]", 2}, {"empty", 0},   {"obj", 0},     {"s", 0},
        {"n", 0},    {"", 0},        {"missing", 0}, {"list[9]", 0}, {"list..x", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(reader.count(c.path), c.count);
    }
    JsonReader array_root = JsonReader::create("r");
    ASSERT_TRUE(array_root.parse("[[],1]"));
    EXPECT_EQ(array_root.count(""), 2u);
    // The failed parse drops the two-element root, so the same path now counts 0.
    EXPECT_FALSE(array_root.parse("{x}"));
    EXPECT_EQ(array_root.count(""), 0u);
}

TEST(JsonReader, MemberNamesInStoredOrderJoinedWithCrlf) {
    JsonReader reader = JsonReader::create("r");
    ASSERT_TRUE(
        reader.parse(R"({"z":1,"a":{"x y":1,"":2,"中":3},"empty":{},"list":[{"k":1}],"s":"t"})"));
    struct Case {
        const char* path;
        std::string names;
    };
    // An empty member name still takes its place: a has three names, so two separators stand side
    // by side around the empty one. An empty object, an array and a plain value give the same
    // empty text.
    const std::vector<Case> cases = {
        {"", "z\r\na\r\nempty\r\nlist\r\ns"},
        {"a", "x y\r\n\r\n中"},
        {"empty", ""},
        {"list[0]", "k"},
        {"list", ""},
        {"s", ""},
        {"z", ""},
        {"missing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(reader.member_names(c.path), c.names);
    }
}

TEST(JsonReader, ExtendMergesTheSourceIntoTheTarget) {
    struct Case {
        const char* name;
        const char* root;
        const char* path;
        std::string source;
        bool ok;
        std::string result;  // the root afterwards
    };
    // `depth` arrays, each inside the one before.
    const auto nested = [](int depth) {
        // nested(2) gives [[]].
        return std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    // The target and the source must be containers of the same kind, or the call is refused.
    // Existing texts and booleans are replaced, numbers and nulls stay, and unknown members go to
    // the end, even where the source has them first. The depth limit counts from the root: the
    // object around a is one level, so a source of kMaxDepth - 1 arrays just fits, and one of
    // kMaxDepth, which parse alone would accept, does not.
    const std::vector<Case> cases = {
        {"arrays are appended element by element", R"({"a":[1,2]})", "a", R"([3,[4],{"k":5}])",
         true, R"({"a":[1,2,3,[4],{"k":5}]})"},
        {"texts, booleans and missing members take the source's",
         R"({"s":"x","b":true,"keep":"k"})", "", R"({"s":"y","b":false,"n":1,"o":{"p":[]}})", true,
         R"({"s":"y","b":false,"keep":"k","n":1,"o":{"p":[]}})"},
        {"a text member may become an object or a number", R"({"s":"x","t":"y"})", "",
         R"({"s":{"a":1},"t":7})", true, R"({"s":{"a":1},"t":7})"},
        {"numbers and nulls in the target are kept", R"({"n":1,"z":null})", "",
         R"({"n":2,"z":"v"})", true, R"({"n":1,"z":null})"},
        {"objects are merged recursively", R"({"o":{"k":"a","keep":1,"in":{"d":false}}})", "o",
         R"({"k":"b","new":[1],"in":{"d":true,"e":2}})", true,
         R"({"o":{"k":"b","keep":1,"in":{"d":true,"e":2},"new":[1]}})"},
        {"array members are appended to", R"({"o":{"l":[1]}})", "", R"({"o":{"l":[2,3]}})", true,
         R"({"o":{"l":[1,2,3]}})"},
        {"a container facing another kind is kept", R"({"o":{"k":1},"l":[1]})", "",
         R"({"o":"t","l":{"a":1}})", true, R"({"o":{"k":1},"l":[1]})"},
        {"an element of an array as target", R"({"l":[{"a":"x"}]})", "l[0]", R"({"a":"y"})", true,
         R"({"l":[{"a":"y"}]})"},
        {"an empty source changes nothing", R"({"a":[1]})", "a", "[]", true, R"({"a":[1]})"},
        {"nested as deep as allowed", R"({"a":[]})", "a", nested(JsonReader::kMaxDepth - 1), true,
         "{\"a\":" + nested(JsonReader::kMaxDepth - 1) + "}"},
        // Refused, the root unchanged.
        {"an array into an object", R"({"o":{}})", "o", "[1]", false, R"({"o":{}})"},
        {"an object into an array", R"({"a":[]})", "a", R"({"k":1})", false, R"({"a":[]})"},
        {"a text target", R"({"s":"x"})", "s", R"("y")", false, R"({"s":"x"})"},
        {"a number source", R"({"a":[]})", "a", "1", false, R"({"a":[]})"},
        {"a source that is no JSON", R"({"o":{}})", "o", "{k:1}", false, R"({"o":{}})"},
        {"a path that leads nowhere", R"({"o":{}})", "p", R"({"k":1})", false, R"({"o":{}})"},
        {"a malformed path", R"({"o":{}})", "o.", R"({"k":1})", false, R"({"o":{}})"},
        {"nesting deeper than allowed", R"({"a":[]})", "a", nested(JsonReader::kMaxDepth), false,
         R"({"a":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonReader reader = JsonReader::create("r");
        ASSERT_TRUE(reader.parse(c.root));
        EXPECT_EQ(reader.extend(c.path, c.source), c.ok);
        // Checked for refused calls too, so a merge that stopped halfway would show.
        EXPECT_EQ(reader.to_text(), c.result);
    }
}

TEST(JsonReader, ExtendNeedsARoot) {
    JsonReader reader = JsonReader::create("r");
    // The new reader's {} is a valid target. After a failed parse there is nothing to merge into,
    // and extend doesn't create a root in its place.
    EXPECT_TRUE(reader.extend("", R"({"a":1})"));
    EXPECT_EQ(reader.to_text(), R"({"a":1})");
    EXPECT_FALSE(reader.parse("nul"));
    EXPECT_FALSE(reader.extend("", R"({"a":1})"));
    EXPECT_EQ(reader.to_text(), "");
}

}  // namespace
}  // namespace zemlo::bridge
