/*
 * Checks how command-line words become service options, and how two values are derived from them:
 * the BitTorrent listen string and the service's own base URL. Each test hands
 * parse_service_options the words without a program name and gets back an optional set of options
 * plus an error text. Where the options are read, the test first asserts that they exist. The
 * tests share no state, so they can run in any order.
 */
#include "service/service_options.h"

#include <gtest/gtest.h>

namespace zemlo::service {
namespace {

TEST(ServiceOptions, ReadsEveryOption) {
    // Flags without a value stand between options that take one. If --test-control took a value,
    // it would swallow --update-answer and leave "offer" as a stray word.
    const auto parsed = parse_service_options({"--port", "0", "--files", "/srv/files",
                                               "--test-control", "--update-answer", "offer",
                                               "--auto-login", "tester", "--installation", "/i"});
    // ASSERT leaves the test here on failure; the lines below dereference the optional, which is
    // undefined behaviour when it is empty.
    ASSERT_TRUE(parsed.options) << parsed.error;
    // Zero is a valid port here, the usual way to let the system pick a free one.
    EXPECT_EQ(parsed.options->port, 0);
    EXPECT_EQ(parsed.options->files_dir, std::filesystem::path("/srv/files"));
    EXPECT_TRUE(parsed.options->test_control);
    EXPECT_EQ(parsed.options->update_answer, UpdateAnswer::kOffer);
    EXPECT_EQ(parsed.options->auto_login, "tester");
    EXPECT_EQ(parsed.options->installation, std::filesystem::path("/i"));
}

TEST(ServiceOptions, ReadsTheDataFolderAndTheNameLoginTestOption) {
    // The space in the path must survive, since each string is already one whole argument.
    const auto parsed =
        parse_service_options({"--data", "/var/lib/zemlo service", "--test-name-login", "--port", "1"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->data_dir, std::filesystem::path("/var/lib/zemlo service"));
    EXPECT_TRUE(parsed.options->test_name_login);
    // A missing value and an empty one are both refused, so a data_dir that is set is never an
    // empty path.
    EXPECT_FALSE(parse_service_options({"--port", "1", "--data"}).options);
    EXPECT_FALSE(parse_service_options({"--port", "1", "--data", ""}).options);
}

TEST(ServiceOptions, TestControlIsOffByDefault) {
    const auto parsed = parse_service_options({"--port", "47800"});
    ASSERT_TRUE(parsed.options);
    EXPECT_FALSE(parsed.options->test_control);
    // An optional path keeps "not given" apart from any path the user could type.
    EXPECT_FALSE(parsed.options->files_dir);
    EXPECT_EQ(parsed.options->update_answer, UpdateAnswer::kNone);
    // Nothing logs a name in without a password unless a test option asks for it.
    EXPECT_FALSE(parsed.options->test_name_login);
    EXPECT_TRUE(parsed.options->auto_login.empty());
    EXPECT_FALSE(parsed.options->data_dir);
}

TEST(ServiceOptions, RefusesBadCommandLines) {
    // The first five rows break the port itself: 65536 is one above the 16-bit limit, and 80x
    // catches a parser that stops at the first non-digit. The other rows start with a valid port,
    // so the refusal must come from what follows it. The last row fails because --demo-seed comes
    // without --data; the same pair with a data folder is accepted in the next test.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--port"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "80x"},
        {"--port", "1", "--update-answer", "maybe"},
        {"--port", "1", "--files"},
        {"--port", "1", "--verbose"},
        {"--port", "1", "--base-url"},
        {"--port", "1", "--base-url", "ftp://host/"},
        {"--port", "1", "--base-url", "http://"},
        {"--port", "1", "--base-url", "http:///path"},
        {"--port", "1", "--base-url", "http://host name/"},
        {"--port", "1", "--base-url", "http://host/\n"},
        {"--port", "1", "--base-url", "http://主机/"},
        {"--port", "1", "--bt-listen", "6881"},
        {"--port", "1", "--bt-listen", "host:6881"},
        {"--port", "1", "--bt-listen", "0.0.0.0:70000"},
        {"--port", "1", "--bt-listen", "0.0.0.0:6881", "--bt-loopback"},
        {"--port", "1", "--max-jobs", "0"},
        {"--port", "1", "--max-jobs-per-user", "x"},
        {"--port", "1", "--quota-bytes", "-5"},
        {"--port", "1", "--metadata-timeout", "0"},
        {"--port", "1", "--metadata-timeout", "1.5"},
        {"--port", "1", "--demo-seed", "--bt-loopback"},
    };
    for (const auto& args : bad) {
        const auto parsed = parse_service_options(args);
        // The rows have no names, so the arguments are printed to show which one failed.
        EXPECT_FALSE(parsed.options) << testing::PrintToString(args);
        EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(ServiceOptions, TheBitTorrentOptionsAndTheirDefaults) {
    const auto plain = parse_service_options({"--port", "0"});
    ASSERT_TRUE(plain.options);
    EXPECT_FALSE(plain.options->data_dir);
    EXPECT_FALSE(plain.options->bt_loopback);
    EXPECT_FALSE(plain.options->demo_seed);
    // The durations are compared by length, so ten minutes equals 600 seconds whatever unit the
    // field uses.
    EXPECT_EQ(plain.options->metadata_timeout, std::chrono::minutes(10));
    // The default covers all IPv4 and all IPv6 addresses; the brackets keep the colons of the IPv6
    // address apart from the port.
    EXPECT_EQ(bt_listen_interfaces(*plain.options), "0.0.0.0:6881,[::]:6881");

    const auto loopback = parse_service_options({"--port", "0", "--bt-loopback", "--data", "/d",
                                                 "--demo-seed"});
    ASSERT_TRUE(loopback.options) << loopback.error;
    // Loopback replaces both default addresses, and port 0 avoids a clash with another process
    // that already holds 6881.
    EXPECT_EQ(bt_listen_interfaces(*loopback.options), "127.0.0.1:0");
    EXPECT_EQ(loopback.options->data_dir, std::filesystem::path("/d"));
    EXPECT_TRUE(loopback.options->demo_seed);

    const auto given = parse_service_options(
        {"--port", "0", "--bt-listen", "[::]:7000", "--max-jobs", "5", "--max-jobs-per-user", "2",
         "--quota-bytes", "1048576", "--metadata-timeout", "45"});
    ASSERT_TRUE(given.options) << given.error;
    // An explicit address replaces the whole default list instead of being added to it.
    EXPECT_EQ(bt_listen_interfaces(*given.options), "[::]:7000");
    EXPECT_EQ(given.options->max_jobs, 5u);
    EXPECT_EQ(given.options->max_jobs_per_user, 2u);
    EXPECT_EQ(given.options->quota_bytes, 1048576u);
    // A bare number counts as seconds.
    EXPECT_EQ(given.options->metadata_timeout, std::chrono::seconds(45));
    EXPECT_TRUE(parse_service_options({"--port", "0", "--bt-loopback", "--bt-listen",
                                       "127.0.0.1:6881"})
                    .options);
}

TEST(ServiceOptions, OwnBaseUrlIsTheOptionOrTheAddressListenedOn) {
    struct Case {
        std::vector<std::string> args;
        // The port really bound, which differs from the option when that is 0.
        int listen_port;
        const char* expected;
    };
    for (const Case& c : {
             Case{{"--port", "0"}, 41234, "http://127.0.0.1:41234/"},
             Case{{"--port", "0", "--base-url", "https://pan.example:8443/zemlo/"},
                  41234,
                  "https://pan.example:8443/zemlo/"},
             Case{
                 {"--port", "0", "--base-url", "http://pan.example"}, 41234, "http://pan.example/"},
         }) {
        const auto parsed = parse_service_options(c.args);
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(own_base_url(*parsed.options, c.listen_port), c.expected)
            << testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace zemlo::service
