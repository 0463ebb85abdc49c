/*
 * Feeds command URLs to the router and checks which actions it calls, with which values and with
 * what outcome. A test builds a payload with packed() or writes the text by hand, the fixture's
 * route() sends it through route_command, and RecordingActions stands in for the real actions and
 * keeps what arrived. decode_field_list and parse_command_url are also called directly, so a wrong
 * split can be told from a wrong dispatch. The recorder lives as long as one test, so tests that
 * route in a loop clear the list they compare.
 */
#include "bridge/command_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/byte_encoding.h"

namespace zemlo::bridge {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Records every call as one line of text.
class RecordingActions : public CommandActions {
  public:
    // Keeps the request for field checks and also a bare marker in calls, so its order relative to
    // the toast can be compared.
    void add_task(const AddTaskRequest& t) override {
        tasks.push_back(t);
        calls.push_back("add_task");
    }
    void play(const std::string& name, const std::string& location,
              const std::string& cookie) override {
        calls.push_back("play " + name + " | " + location + " | " + cookie);
    }
    void show_batch_download_window() override { calls.push_back("show_batch_download_window"); }
    // The answer callback is ignored, so nothing is ever sent back through it here; only the
    // payload text is compared.
    void proxy_ajax(const std::string& payload, const PageAnswer&) override {
        calls.push_back("proxy_ajax " + payload);
    }
    void init_device_id() override { calls.push_back("init_device_id"); }
    // The flag and the duration become words in the line: text "x", false and 3 give "toast x
    // success 3".
    void show_toast(const std::string& text, bool failure, int seconds) override {
        calls.push_back("toast " + text + (failure ? " failure " : " success ") +
                        std::to_string(seconds));
    }

    std::vector<std::string> calls;
    std::vector<AddTaskRequest> tasks;
};

// The hex-packed form the page sends: the UTF-8 bytes of the fields joined with "||".
std::string packed(const std::vector<std::string>& fields, bool lower = false) {
    std::string text;
    // The separator goes before each field but the first, so five fields carry four "||" and a
    // single field carries none. {"a", "1"} becomes the text a||1, four bytes and eight hex
    // digits.
    for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "||" : "") + fields[i];
    std::string hex = os::bytes_to_hex(text);
    if (lower) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF. Digits pass through unchanged; only the letters A to F differ.
        for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

class CommandRouterTest : public ::testing::Test {
  protected:

    // Passes the same folder and recorder on each call, so what one call records is still there at
    // the next.
    RouteOutcome route(std::string_view text) { return route_command(text, save_path_, actions_); }

    std::string save_path_ = "/home/u/下载/";
    RecordingActions actions_;
};

// Field order of a download: name, size, URL, cookie, file type. The %2B in the URL must arrive as
// written, which shows that fields are not percent-decoded.
const std::vector<std::string> kFields = {
    "电影 第1集.mp4", "1073741824", "https://cdn/电影.mp4?sig=a%2Bb", "sid=9; user_id=42", "1"};

TEST_F(CommandRouterTest, DownloadAddsTheTaskAndShowsTheToast) {
    EXPECT_EQ(route("zmlo://download/" + packed(kFields)), RouteOutcome::kCarriedOut);
    EXPECT_THAT(actions_.calls, ElementsAre("add_task", "toast 已添加下载 success 3"));
    ASSERT_EQ(actions_.tasks.size(), 1u);
    const AddTaskRequest& t = actions_.tasks[0];
    // The empty id, the status -1, the progress 0 and the persist flag have no field in the
    // payload; the router fills them in itself, as it does the save path given to route_command.
    EXPECT_EQ(t.task_id, "");
    EXPECT_EQ(t.status, -1);
    EXPECT_EQ(t.save_path, "/home/u/下载/");
    EXPECT_EQ(t.file_name, "电影 第1集.mp4");
    EXPECT_EQ(t.file_type, "1");
    EXPECT_EQ(t.file_size, 1073741824);
    EXPECT_EQ(t.url, "https://cdn/电影.mp4?sig=a%2Bb");
    EXPECT_EQ(t.progress, 0);
    EXPECT_EQ(t.cookie, "sid=9; user_id=42");
    EXPECT_TRUE(t.persist);
}

TEST_F(CommandRouterTest, PackedFormsDecodeToTheSameFields) {
    const std::string upper = packed(kFields);
    // Puts sep after every six digits, the last group included. Six digits are three whole bytes,
    // so a separator that is skipped leaves the pairs intact, while one that counts as a digit
    // moves all that follow.
    auto broken = [](const std::string& hex, std::string_view sep) {
        std::string out;
        for (std::size_t i = 0; i < hex.size(); i += 6) out += hex.substr(i, 6) + std::string(sep);
        return out;
    };
    struct Case {
        const char* name;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"upper case", upper},
        {"lower case", packed(kFields, true)},
        {"broken into CRLF lines", broken(upper, "\r\n")},
        {"spaced out", broken(upper, " ")},
        {"full-width spaces", broken(upper, "\xE3\x80\x80")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(decode_field_list(c.payload), ElementsAreArray(kFields));
        // The whole command: the payload goes on after the first line break.
        actions_.tasks.clear();
        // Only tasks was cleared before this call, because its size is asserted next. The calls
        // list keeps growing over the loop, which is why the play check below looks at its last
        // entry.
        EXPECT_EQ(route("ZMLO://download/" + c.payload), RouteOutcome::kCarriedOut);
        ASSERT_EQ(actions_.tasks.size(), 1u);
        EXPECT_EQ(actions_.tasks[0].file_name, kFields[0]);
        EXPECT_EQ(actions_.tasks[0].url, kFields[2]);
        EXPECT_EQ(actions_.tasks[0].file_type, kFields[4]);
    }
    // Play takes its payload past the line breaks just as download does.
    EXPECT_EQ(route("zmlo://play/" + broken(upper, "\r\n")), RouteOutcome::kCarriedOut);
    EXPECT_EQ(actions_.calls.back(),
              "play " + kFields[0] + " | " + kFields[2] + " | " + kFields[3]);
    // A lone line feed is a digit 0 and shifts every later pair.
    EXPECT_THAT(decode_field_list(broken(upper, "\n")), ::testing::Not(ElementsAreArray(kFields)));
}

TEST_F(CommandRouterTest, FieldListDecodingEdges) {
    struct Case {
        const char* name;
        std::string payload;
        std::vector<std::string> fields;
    };
    // Worked by hand: "6162636" has seven digits, so 61 62 63 give abc and the last 6 is dropped.
    // In "4g41" the g counts as 0, giving the bytes 40 41. Four bars are two separators and so
    // three empty fields. Splitting runs from the left, so a|||b gives a and |b. An empty payload
    // still gives one field, an empty one, not an empty list.
    const std::vector<Case> cases = {
        {"odd digit count loses the last digit", "6162636", {"abc"}},
        {"|| inside a name splits it", packed({"a||b", "2"}), {"a", "b", "2"}},
        {"||| leaves a | on the next field", os::bytes_to_hex("a|||b"), {"a", "|b"}},
        {"empty fields kept", os::bytes_to_hex("||||"), {"", "", ""}},
        {"text ends at its first zero byte",
         os::bytes_to_hex(std::string("a||b\0||c||d||e", 14)),
         {"a", "b"}},
        {"invalid UTF-8 becomes ?", os::bytes_to_hex("n\xff\xfe||x"), {"n??", "x"}},
        {"non-hex characters count 0", "4g41", {std::string("\x40\x41", 2)}},
        {"empty payload", "", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(decode_field_list(c.payload), ElementsAreArray(c.fields));
    }
}

TEST_F(CommandRouterTest, Grammar) {
    struct Case {
        const char* name;
        std::string text;
        // Empty optional means the text is not a command at all.
        std::optional<CommandUrl> command;
    };
    const std::vector<Case> cases = {
        {"plain", "zmlo://ajax/1||/a||null||",
         CommandUrl{"ajax", "1||/a||null||", "1||/a||null||"}},
        {"scheme in capitals", "ZMLO://download/AB", CommandUrl{"download", "AB", "AB"}},
        {"empty payload", "zmlo://batch_download/", CommandUrl{"batch_download", "", ""}},
        {"payload keeps slashes and percent signs", "zmlo://ajax/a/b%2F+c",
         CommandUrl{"ajax", "a/b%2F+c", "a/b%2F+c"}},
        {"first line that matches", "junk\r\nzmlo://play/AB\r\nzmlo://ajax/x",
         CommandUrl{"play", "AB", "AB\r\nzmlo://ajax/x"}},
        {"payload ends at the line end", "zmlo://download/AB\nCD",
         CommandUrl{"download", "AB", "AB\nCD"}},
        {"no slash after the action", "zmlo://download", std::nullopt},
        {"action with other characters", "zmlo://down-load/x", std::nullopt},
        {"prefix before the scheme", "x zmlo://ajax/x", std::nullopt},
        {"not a command", "https://zemlo/", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parse_command_url(c.text);
        // Must be an ASSERT: the lines below dereference both optionals after testing only got.
        ASSERT_EQ(got.has_value(), c.command.has_value());
        if (got) {
            EXPECT_EQ(got->action, c.command->action);
            EXPECT_EQ(got->payload, c.command->payload);
            EXPECT_EQ(got->payload_to_end, c.command->payload_to_end);
        }
    }
}

TEST_F(CommandRouterTest, DispatchTable) {
    // Play reads fields 0, 2 and 3; the size at index 1 is there only to keep the positions the
    // same as for a download.
    const std::string play_fields = packed({"片名", "0", "http://v/1.m3u8", "sid=1"});
    struct Case {
        const char* name;
        std::string text;
        RouteOutcome outcome;
        std::vector<std::string> calls;
    };
    // The three outcomes differ in cause: kIgnored for text that is no command, an unknown action
    // or an unknown batch payload, kIncompleteFields for too few fields, kCarriedOut otherwise.
    // Play needs four fields and download five; more are tolerated, as the play case shows. Fields
    // are counted, not inspected: eight bars are four separators and so five empty fields, which
    // is enough to add a task. Batch "end" counts as carried out though it calls nothing.
    const std::vector<Case> cases = {
        {"play",
         "zmlo://play/" + play_fields,
         RouteOutcome::kCarriedOut,
         {"play 片名 | http://v/1.m3u8 | sid=1"}},
        {"play with a fifth field",
         "zmlo://play/" + packed({"n", "", "u", "c", "extra"}),
         RouteOutcome::kCarriedOut,
         {"play n | u | c"}},
        {"batch start",
         "zmlo://batch_download/start",
         RouteOutcome::kCarriedOut,
         {"show_batch_download_window"}},
        {"batch end does nothing further",
         "zmlo://batch_download/end",
         RouteOutcome::kCarriedOut,
         {}},
        {"batch with an empty payload is ignored",
         "zmlo://batch_download/",
         RouteOutcome::kIgnored,
         {}},
        {"batch with another payload is ignored",
         "zmlo://batch_download/Start",
         RouteOutcome::kIgnored,
         {}},
        {"ajax payload untouched",
         "zmlo://ajax/7||/api/list||a=1+2%20||user_id=42",
         RouteOutcome::kCarriedOut,
         {"proxy_ajax 7||/api/list||a=1+2%20||user_id=42"}},
        {"init_device_id ignores its payload",
         "zmlo://init_device_id/whatever",
         RouteOutcome::kCarriedOut,
         {"init_device_id"}},
        {"action letter case is kept: Download is unknown",
         "zmlo://Download/" + packed(kFields),
         RouteOutcome::kIgnored,
         {}},
        {"unknown action", "zmlo://format_disk/now", RouteOutcome::kIgnored, {}},
        {"not a command", "about:blank", RouteOutcome::kIgnored, {}},
        {"download with four fields is not carried out",
         "zmlo://download/" + packed({"a", "1", "u", "c"}),
         RouteOutcome::kIncompleteFields,
         {}},
        {"download with an empty payload", "zmlo://download/", RouteOutcome::kIncompleteFields, {}},
        {"play with three fields is not carried out",
         "zmlo://play/" + packed({"a", "1", "u"}),
         RouteOutcome::kIncompleteFields,
         {}},
        {"download with empty fields is still added",
         "zmlo://download/" + os::bytes_to_hex("||||||||"),
         RouteOutcome::kCarriedOut,
         {"add_task", "toast 已添加下载 success 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        actions_.calls.clear();
        EXPECT_EQ(route(c.text), c.outcome);
        EXPECT_THAT(actions_.calls, ElementsAreArray(c.calls));
    }
}

TEST_F(CommandRouterTest, SizeFieldIsReadLikeADecimalInteger) {
    // Leading blanks are skipped and reading stops at the first character that is no digit, so "
    // 123abc" gives 123. Text without a number gives 0 rather than a refusal. 6442450944 is 6 GiB
    // and would not fit in 32 bits; a number too large for 64 bits is held at INT64_MAX instead of
    // wrapping.
    const std::vector<std::pair<std::string, std::int64_t>> sizes = {
        {" 123abc", 123},
        {"-5", -5},
        {"", 0},
        {"x", 0},
        {"6442450944", 6442450944LL},
        {"99999999999999999999999", INT64_MAX}};
    for (const auto& [text, size] : sizes) {
        SCOPED_TRACE(text);
        actions_.tasks.clear();
        route("zmlo://download/" + packed({"n", text, "u", "c", "0"}));
        ASSERT_EQ(actions_.tasks.size(), 1u);
        EXPECT_EQ(actions_.tasks[0].file_size, size);
    }
}

TEST_F(CommandRouterTest, HostilePayloads) {
    // Several MiB of fields: decoded whole, in one pass.
    std::vector<std::string> big = kFields;
    // 3 << 20 is 3145728 bytes of name, and two hex digits per byte make the payload more than 6
    // MiB.
    big[0] = std::string(3 << 20, 'n');
    EXPECT_EQ(route("zmlo://download/" + packed(big)), RouteOutcome::kCarriedOut);
    ASSERT_EQ(actions_.tasks.size(), 1u);
    EXPECT_EQ(actions_.tasks[0].file_name.size(), 3u << 20);

    // Several MiB that are no hex at all: zero bytes, so empty text and no fields.
    actions_.calls.clear();
    // Each z counts as digit 0, so the first decoded byte already ends the text. What remains is
    // one empty field, short of the five a download needs.
    EXPECT_EQ(route("zmlo://download/" + std::string(4 << 20, 'z')),
              RouteOutcome::kIncompleteFields);
    EXPECT_THAT(actions_.calls, IsEmpty());

    // NUL and invalid UTF-8 in the command text itself.
    EXPECT_EQ(route(std::string("zmlo://ajax/a\0b\xff", 16)), RouteOutcome::kCarriedOut);
    // The ajax payload is not a field list: its zero byte is kept and does not end the text, but
    // the invalid byte FF still becomes a question mark.
    EXPECT_EQ(actions_.calls.back(), "proxy_ajax " + std::string("a\0b?", 4));
}

}  // namespace
}  // namespace zemlo::bridge
