// The play request from the launcher's encoding to the player's decoding and viewer command,
// and both programs started with stand-in viewers (no real player is ever launched).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "download/player_launch.h"
#include "eventually.h"
#include "platform/os/byte_encoding.h"
#include "player/player_argument.h"
#include "player/viewer_command.h"
#include "support/german_numbers.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using player::ArgumentError;
using player::PlayRequest;
using test::TempDir;

TEST(PlayerArgumentTest, EncodesGb18030BytesAsUpperCaseHex) {
    struct Case {
        const char* name;
        std::string file, location, cookie;
        std::string hex;  // whole argument, or its start when `prefix_only`
        bool prefix_only;
    };
    // The fields are joined as name, "||", location, "||", cookie, and the joined bytes are
    // written as two hex digits each. The first case reads 612E6D7034 for "a.mp4", 7C7C for the
    // separator, 443A5C for "D:\", CFC2D4D8 for the two Chinese characters, and so on to the
    // cookie. Empty fields still leave both separators in place, so three empty fields give
    // 7C7C7C7C.
    const Case cases[] = {
        {"local file of the transfer list", "a.mp4", "D:\\下载\\a.mp4", "FTN5K=1",
         "612E6D70347C7C443A5CCFC2D4D85C612E6D70347C7C46544E354B3D31", false},
        {"name a.mp4 begins the argument", "a.mp4", "/home/u/下载/a.mp4", "FTN5K=1", "612E6D7034",
         true},
        {"Chinese name as two bytes each", "下载", "u", "c", "CFC2D4D87C7C757C7C63", false},
        {"empty name keeps the separators", "", "http://h/v", "", "7C7C", true},
        {"all fields empty", "", "", "", "7C7C7C7C", false},
        {"emoji as four bytes", "😀", "u", "", "9439FC367C7C757C7C", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string hex = download::player_argument(c.file, c.location, c.cookie);
        if (c.prefix_only) {
            EXPECT_EQ(hex.substr(0, c.hex.size()), c.hex);
        } else {
            EXPECT_EQ(hex, c.hex);
        }
        // Checked for the prefix cases too, whose remaining digits are otherwise not compared.
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
}

TEST(PlayerArgumentTest, LaunchStartsPlayerFromTheRunDirectoryWithTheRequestOnItsInput) {
    // The constant for local files is passed here but spelled out as "FTN5K=1" in the expected
    // input, so a change of its value shows up in this test.
    download::PlayerLaunch launch =
        download::player_launch("/opt/zemlo", "a.mp4", "/d/a.mp4", download::kLocalFileCookie);
    EXPECT_EQ(launch.program, fs::path("/opt/zemlo/player"));
    // The request travels in `input`; an argument list would show it, cookie included, in the
    // process list.
    EXPECT_TRUE(launch.args.empty());
    EXPECT_EQ(launch.input, download::player_argument("a.mp4", "/d/a.mp4", "FTN5K=1"));
}

TEST(PlayerArgumentTest, DecodingRoundTripsTheLaunchersArgument) {
    // The separator can also occur inside the fields, so where the split falls matters. "a|" joins
    // to "a|||/home/u/a||b/a|||FTN5K=1": the name keeps the bar because the separator is the last
    // two of the first run of bars, and the location keeps its inner "||" because the second
    // separator is the last pair in the text. In the same way "||" and "/v||" join to "||||/v||||"
    // and come back unchanged with an empty cookie.
    const PlayRequest cases[] = {
        {"a.mp4", "/home/u/下载/a.mp4", "FTN5K=1"},
        {"", "http://127.0.0.1/v?id=1&x=2", ""},
        {"电影 1.mkv", "https://h/电影", "sid=abc; uid=1"},
        {"한국어 🎬.mp4", "/home/u/下载/한국어 🎬.mp4", "FTN5K=1"},
        // 亅 is 0x81 0x7C in GBK: its second byte followed by "||" must not split the name.
        {"亅", "/v/亅.mp4", "c"},
        // A name ending in "|" and folders holding "||" keep their fields.
        {"a|", "/home/u/a||b/a|", "FTN5K=1"},
        {"n||", "http://h/v?q=||x", "sid=1"},
        {"||", "/v||", ""},
    };
    for (const PlayRequest& r : cases) {
        SCOPED_TRACE(r.name + " / " + r.location);
        auto decoded =
            player::decode_player_argument(download::player_argument(r.name, r.location, r.cookie));
        ASSERT_TRUE(std::holds_alternative<PlayRequest>(decoded));
        EXPECT_EQ(std::get<PlayRequest>(decoded), r);
    }
    // Lower-case digits are accepted although the launcher writes upper case; the text decodes to
    // "a||/v||".
    auto lower = player::decode_player_argument("617c7c2f767c7c");
    ASSERT_TRUE(std::holds_alternative<PlayRequest>(lower));
    EXPECT_EQ(std::get<PlayRequest>(lower), (PlayRequest{"a", "/v", ""}));
}

TEST(PlayerArgumentTest, RejectsMalformedArguments) {
    struct Case {
        const char* name;
        std::string argument;
        ArgumentError error;
    };
    // BadHex covers text that is not a whole number of hex pairs, including empty text;
    // MissingField covers good hex without a name separator, a location and a second separator.
    // Cutting "a||b||" to eight digits leaves 617C7C62, which is "a||b" without the second
    // separator. A location of "|" joins to "a|||||c", a single run of five bars in which no
    // location can be told apart from the separators.
    const Case cases[] = {
        {"empty", "", ArgumentError::BadHex},
        {"odd length", "7C7C7", ArgumentError::BadHex},
        {"not a digit", "7C7G", ArgumentError::BadHex},
        {"blank inside", "7C 7C", ArgumentError::BadHex},
        {"no separator", "612E6D7034", ArgumentError::MissingField},
        {"one separator", download::player_argument("a", "b", "").substr(0, 8),
         ArgumentError::MissingField},
        {"empty location", "617C7C7C7C63", ArgumentError::MissingField},
        {"one run of separators only", download::player_argument("a", "|", "c"),
         ArgumentError::MissingField},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = player::decode_player_argument(c.argument);
        ASSERT_TRUE(std::holds_alternative<ArgumentError>(decoded));
        EXPECT_EQ(std::get<ArgumentError>(decoded), c.error);
        // Every error in the table needs a text, as the player has to print something for it.
        EXPECT_FALSE(player::describe(c.error).empty());
    }
}

TEST(ViewerCommandTest, BuildsTheViewerArguments) {
    TempDir dir;
    const std::string file = (dir / "a.mp4").string();
    // A local location is accepted only if it names an existing regular file, so the file has to
    // be there before the commands are built.
    test::write_file(file, "x");
    struct Case {
        const char* name;
        PlayRequest request;
        player::PlayPreferences preferences;
        bool with_mpv;
        std::vector<std::string> args;
        std::string private_options;
    };
    // A cookie goes into `private_options` for web URLs only; for a local file it is dropped. The
    // number between the percent signs is mpv's length prefix, counting the bytes that follow:
    // "Cookie: " has 8 and "a=1, b=2" has 8, giving %16%. With that prefix mpv takes quotes and
    // "#" literally. Carriage return and line feed each become a space, which keeps the count at
    // 22 and the option on one line. Volume is held to 0..100, while a speed that is no number or
    // is zero leaves its option out altogether.
    const Case cases[] = {
        {"URL with cookie: the cookie only in the options file",
         {"片.mp4", "https://h/v", "a=1, b=2"},
         {80, "1"},
         true,
         {"--force-media-title=片.mp4", "--volume=80", "--speed=1", "--", "https://h/v"},
         "http-header-fields-append=%16%Cookie: a=1, b=2\n"},
        {"local file: no header",
         {"a.mp4", file, "FTN5K=1"},
         {35, "1.5"},
         true,
         {"--force-media-title=a.mp4", "--volume=35", "--speed=1.5", "--", file},
         ""},
        {"line breaks leave the cookie",
         {"", "http://h/v", "a=1\r\nX-Evil: 1"},
         {80, "1"},
         true,
         {"--volume=80", "--speed=1", "--", "http://h/v"},
         "http-header-fields-append=%22%Cookie: a=1  X-Evil: 1\n"},
        {"quotes and a comment sign are taken as they are",
         {"", "HTTP://h/v", "a=\"#1\""},
         {80, "1"},
         true,
         {"--volume=80", "--speed=1", "--", "HTTP://h/v"},
         "http-header-fields-append=%14%Cookie: a=\"#1\"\n"},
        {"volume held, odd speed left out",
         {"n", file, ""},
         {250, "fast"},
         true,
         {"--force-media-title=n", "--volume=100", "--", file},
         ""},
        {"negative volume, zero speed",
         {"n", file, ""},
         {-5, "0"},
         true,
         {"--force-media-title=n", "--volume=0", "--", file},
         ""},
        {"without mpv: an existing file", {"n", file, "c"}, {80, "1"}, false, {file}, ""},
        {"without mpv: a web URL",
         {"n", "HTTPS://h/v", "c"},
         {80, "1"},
         false,
         {"HTTPS://h/v"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty mpv path means mpv is not installed, and the command then falls to xdg-open
        // with the location as its single argument: no title, volume, speed or cookie.
        const auto command = player::viewer_command(
            c.request, c.preferences, c.with_mpv ? "/usr/bin/mpv" : "", "/usr/bin/xdg-open");
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->program, fs::path(c.with_mpv ? "/usr/bin/mpv" : "/usr/bin/xdg-open"));
        EXPECT_EQ(command->args, c.args);
        EXPECT_EQ(command->private_options, c.private_options);
    }
    // The include option has to come before "--", because mpv treats whatever follows that mark as
    // something to play.
    EXPECT_EQ(player::with_options_file({"--volume=80", "--", "http://h/v"}, "/run/u/o"),
              (std::vector<std::string>{"--include=/run/u/o", "--volume=80", "--", "http://h/v"}));
}

// Whichever viewer is installed, only http(s) URLs and existing regular files are played.
TEST(ViewerCommandTest, OtherLocationsAreRefusedForEitherViewer) {
    TempDir dir;
    const std::string file = (dir / "a.mp4").string();
    test::write_file(file, "x");
    // Several entries point at the file that does exist, so their refusal comes from the form of
    // the location and not from a missing file. The directory and /dev/null exist as well but are
    // not regular files, and "http:/h/v" has one slash too few to count as a web URL.
    const std::string refused[] = {
        "file://" + file,
        "av://v4l2:/dev/video0",
        "fd://0",
        "edl://" + file,
        "smb://h/share/a.mp4",
        "ms-settings:display",
        "-x",
        "--foo",
        "--include=" + file,
        "/nonexistent/a.mp4",
        dir.path().string(),
        "/dev/null",
        "http:/h/v",
    };
    for (const std::string& location : refused) {
        for (const char* mpv : {"/usr/bin/mpv", ""}) {
            SCOPED_TRACE(location + (*mpv ? " with mpv" : " without mpv"));
            // A refusal is an empty optional, so there is no command that a caller could start by
            // mistake.
            EXPECT_FALSE(
                player::viewer_command({"n", location, "c"}, {80, "1"}, mpv, "/usr/bin/xdg-open"));
        }
    }
}

TEST(ViewerCommandTest, SpeedIsReadIndependentlyOfTheLocale) {
    test::GermanNumbers german;
    // Without the German number format in force the test would pass for the wrong reason, so it
    // stops here in that case.
    ASSERT_TRUE(german.active());
    // With a decimal comma, a parser that follows the locale stops at the dot of "1.5" and sees
    // trailing text, which would drop or change the speed option.
    const auto command = player::viewer_command({"n", "https://h/v", ""}, {80, "1.5"},
                                                "/usr/bin/mpv", "/usr/bin/xdg-open");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->args, (std::vector<std::string>{"--force-media-title=n", "--volume=80",
                                                       "--speed=1.5", "--", "https://h/v"}));
}

TEST(ViewerCommandTest, ReadsPreferencesAndFindsPrograms) {
    TempDir dir;
    // A missing file is no error: volume 80 and speed "1" are the defaults. The speed stays text
    // at this stage and is judged when the command is built.
    EXPECT_EQ(player::read_play_preferences(dir / "config").volume, 80);
    EXPECT_EQ(player::read_play_preferences(dir / "config").speed, "1");
    test::write_file(dir / "config", "[play]\nvolume=45\nspeed=1.25\n");
    EXPECT_EQ(player::read_play_preferences(dir / "config").volume, 45);
    EXPECT_EQ(player::read_play_preferences(dir / "config").speed, "1.25");

    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    test::write_file(dir / "a" / "mpv", "not executable");
    fs::copy_file(FAKE_VIEWER, dir / "b" / "mpv");
    // The search text has a missing directory, an empty entry, a directory whose `mpv` cannot be
    // executed, and last the one with a runnable copy. The search has to pass over the first
    // three; stopping at the first file with the right name would return a/mpv.
    std::string search =
        (dir / "missing").string() + "::" + (dir / "a").string() + ":" + (dir / "b").string();
    EXPECT_EQ(player::find_program("mpv", search), dir / "b" / "mpv");
    // A program that is not found gives an empty path, the value that the command builder reads as
    // "not installed".
    EXPECT_EQ(player::find_program("xdg-open", search), fs::path());
}

// A status of -1 stands for a program that could not be started or was ended by a signal, so it
// cannot be mistaken for an exit code, which lies in 0..255.
struct Outcome {
    int status = -1;
    std::string err;
};

// Runs `program` with `args`, `input` on its standard input and only `path` as PATH, its
// stderr caught in a file.
Outcome run(const fs::path& program, const std::vector<std::string>& args, const std::string& path,
            const fs::path& err_file, std::vector<std::string> extra_env = {},
            const std::string& input = "") {
    // The input goes through a file rather than a pipe, so the child sees its end without this
    // process having to write or close anything while it waits.
    const fs::path input_file = err_file.parent_path() / "stdin.txt";
    test::write_file(input_file, input);
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer into the strings of `all`, which must not grow or change from here until
    // the child is started.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // PATH has to be added before the pointers below are taken, as a later push_back could move
    // the strings. The child gets this list as its whole environment and inherits nothing else, so
    // HOME or XDG settings of the machine do not reach it.
    extra_env.push_back("PATH=" + path);
    std::vector<char*> envp;
    for (std::string& e : extra_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    Outcome result;
    // posix_spawn returns an error number and leaves `errno` aside; on failure there is no child
    // to wait for and the status stays -1.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read only after the child has ended, when its messages are complete.
    result.err = test::read_file(err_file);
    return result;
}

// The built `player` copied into a run directory of its own, with stand-in viewers.
class PlayerProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy_file(PLAYER_PROGRAM, dir_ / "player");
        fs::create_directories(dir_ / "bin");
    }
    // PATH holds `bin` alone, so an mpv or xdg-open installed on the machine is never found or
    // started.
    Outcome run_player(const std::vector<std::string>& args,
                       std::vector<std::string> extra_env = {}, const std::string& input = "") {
        return run(dir_ / "player", args, (dir_ / "bin").string(), dir_ / "stderr.txt",
                   std::move(extra_env), input);
    }

    TempDir dir_;
};

TEST_F(PlayerProgramTest, MalformedArgumentEndsWithStatusTwoAndAMessage) {
    fs::copy_file(FAKE_VIEWER, dir_ / "bin" / "mpv");
    // In order: no argument and empty input, text that is not hex, hex without a separator, and
    // two arguments where at most one is accepted.
    const std::vector<std::string> cases[] = {{}, {"XYZ"}, {"612E6D7034"}, {"61", "62"}};
    for (const auto& args : cases) {
        Outcome r = run_player(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("player:"), std::string::npos);
    }
    // A viewer is installed in this test, so the missing record shows that the player gave up
    // before starting it.
    EXPECT_FALSE(fs::exists(dir_ / "bin" / "mpv.args"));
}

TEST_F(PlayerProgramTest, OpensWithMpvUsingThePlaySettings) {
    fs::copy_file(FAKE_VIEWER, dir_ / "bin" / "mpv");
    fs::copy_file(FAKE_VIEWER, dir_ / "bin" / "xdg-open");
    test::write_file(dir_ / "config", "[play]\nvolume=60\nspeed=2\n");
    Outcome r = run_player({download::player_argument("片", "http://h/v", "")});
    EXPECT_EQ(r.status, 0);
    // Read straight after the player ends, without polling: the player must not exit before mpv
    // has written its arguments. With no cookie there is no include option, and the title comes
    // first.
    EXPECT_EQ(test::read_file(dir_ / "bin" / "mpv.args"),
              "--force-media-title=片\n--volume=60\n--speed=2\n--\nhttp://h/v\n");
    // With both viewers installed, mpv is preferred and xdg-open is not started in addition.
    EXPECT_FALSE(fs::exists(dir_ / "bin" / "xdg-open.args"));
}

// Zemlo hands the request over on the standard input (a line break after it is allowed); the
// command-line form stays accepted.
TEST_F(PlayerProgramTest, ReadsTheRequestFromItsStandardInputOrItsOneArgument) {
    fs::copy_file(FAKE_VIEWER, dir_ / "bin" / "mpv");
    const std::string argument = download::player_argument("片", "http://h/v", "sid=1");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {"input", {}, argument},
        {"input with a line break", {}, argument + "\n"},
        {"argument", {argument}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A record left by the previous case would satisfy the checks below even if this run never
        // reached mpv.
        fs::remove(dir_ / "bin" / "mpv.args");
        const Outcome r = run_player(c.args, {}, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string args = test::read_file(dir_ / "bin" / "mpv.args");
        EXPECT_TRUE(args.starts_with("--include=")) << args;  // the cookie's options file
        EXPECT_TRUE(args.ends_with("\n--\nhttp://h/v\n")) << args;
    }
}

// Installed (`[paths] layout=user`), the player reads the `play` settings from the user's
// `config` under XDG_CONFIG_HOME, as Zemlo writes them, not from its read-only program folder.
TEST_F(PlayerProgramTest, TheInstalledLayoutsPlaySettingsReachTheViewer) {
    fs::copy_file(FAKE_VIEWER, dir_ / "bin" / "mpv");
    test::write_file(dir_ / "config", "[play]\nvolume=10\nspeed=3\n");
    const std::string argument = download::player_argument("a", "http://h/v", "");
    // Both `config` files exist in every case with different values, so the numbers that arrive
    // tell which one was read. An empty `installation` file behaves like the portable layout.
    const struct {
        const char* layout;
        std::string expected;
    } cases[] = {
        {"", "--volume=10\n--speed=3\n"},
        {"[paths]\nlayout=portable\n", "--volume=10\n--speed=3\n"},
        {"[paths]\nlayout=user\n", "--volume=35\n--speed=1.5\n"},
    };
    fs::create_directories(dir_ / "home" / "config" / "zemlo");
    test::write_file(dir_ / "home" / "config" / "zemlo" / "config",
                     "[play]\nvolume=35\nspeed=1.5\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        test::write_file(dir_ / "installation", c.layout);
        fs::remove(dir_ / "bin" / "mpv.args");
        const Outcome r = run_player({},
                                     {"HOME=" + (dir_ / "home").string(),
                                      "XDG_CONFIG_HOME=" + (dir_ / "home" / "config").string()},
                                     argument);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(test::read_file(dir_ / "bin" / "mpv.args"),
                  "--force-media-title=a\n" + c.expected + "--\nhttp://h/v\n");
    }
}

TEST_F(PlayerProgramTest, FallsBackToXdgOpenAndFailsWithoutAnyViewer) {
    const std::string file = (dir_ / "a.mp4").string();
    test::write_file(file, "x");
    std::string argument = download::player_argument("a.mp4", file, "FTN5K=1");
    // The same valid request first fails with status 1, which is kept apart from status 2 for a
    // bad request: here the request is fine but nothing can open it.
    EXPECT_EQ(run_player({argument}).status, 1);
    fs::copy_file(FAKE_VIEWER, dir_ / "bin" / "xdg-open");
    EXPECT_EQ(run_player({argument}).status, 0);
    // xdg-open gets the bare path, without "--" or options.
    EXPECT_EQ(test::read_file(dir_ / "bin" / "xdg-open.args"), file + "\n");
}

// A recording mpv first on the search path: only http(s) URLs and existing files reach it,
// always after "--".
TEST_F(PlayerProgramTest, WithMpvOnlyWebAddressesAndExistingFilesArePlayed) {
    fs::copy_file(FAKE_VIEWER, dir_ / "bin" / "mpv");
    fs::copy_file(FAKE_VIEWER, dir_ / "bin" / "xdg-open");
    const std::string file = (dir_ / "a.mp4").string();
    test::write_file(file, "x");
    const struct {
        std::string location;
        bool played;
    } cases[] = {
        {"http://127.0.0.1/v.mp4", true},
        {"https://h/v.mp4", true},
        {file, true},
        {"file://" + file, false},
        {"av://v4l2:/dev/video0", false},
        {"fd://0", false},
        {"smb://h/share/a.mp4", false},
        {"-x", false},
        {"--foo", false},
        {(dir_ / "missing.mp4").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        fs::remove(dir_ / "bin" / "mpv.args");
        const Outcome r = run_player({download::player_argument("a", c.location, "")});
        // Status 2 marks a refused location, the same code as for a malformed argument; the
        // message below tells the two apart.
        EXPECT_EQ(r.status, c.played ? 0 : 2);
        if (c.played) {
            EXPECT_TRUE(
                test::read_file(dir_ / "bin" / "mpv.args").ends_with("\n--\n" + c.location + "\n"));
        } else {
            EXPECT_FALSE(fs::exists(dir_ / "bin" / "mpv.args"));
            EXPECT_NE(r.err.find(player::kRefusedLocationMessage), std::string::npos);
        }
    }
    // xdg-open is installed throughout, so its missing record shows that a location refused for
    // mpv is not handed to the other viewer instead.
    EXPECT_FALSE(fs::exists(dir_ / "bin" / "xdg-open.args"));
}

// The cookie reaches mpv only in an options file of mode 0600 that is gone when the player
// ends; no running process has it in plain on its command line.
TEST_F(PlayerProgramTest, TheCookieReachesMpvOnlyThroughAPrivateFile) {
    fs::copy_file(FAKE_VIEWER, dir_ / "bin" / "mpv");
    const std::string secret = "sid=SECRET-COOKIE-4711";
    // A file created with the usual 0666 would come out as 0644 under umask 022 but as 0600 under
    // 077, so the first mask is the one that shows whether the player sets the mode itself. The
    // directory names use the decimal values: runtime18 and runtime63.
    for (const mode_t mask : {022, 077}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        const fs::path runtime = dir_ / ("runtime" + std::to_string(mask));
        fs::create_directories(runtime);
        fs::remove(dir_ / "bin" / "mpv.include");
        // The child inherits the mask. It is put back right after the run and before the
        // assertions, because a failed ASSERT leaves the function at once and later tests would
        // run with the wrong mask.
        const mode_t saved = ::umask(mask);
        const Outcome r =
            run_player({download::player_argument("a", "https://h/v", secret)},
                       {"FAKE_VIEWER_SECRET=" + secret, "XDG_RUNTIME_DIR=" + runtime.string()});
        ::umask(saved);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string args = test::read_file(dir_ / "bin" / "mpv.args");
        EXPECT_EQ(args.find("SECRET"), std::string::npos) << args;
        EXPECT_EQ(test::read_file(dir_ / "bin" / "mpv.seen"), "");
        // The first line is the file's mode as mpv saw it, the rest its contents. "Cookie: " has 8
        // bytes and the secret 22, hence %30%.
        EXPECT_EQ(test::read_file(dir_ / "bin" / "mpv.include"),
                  "600\nhttp-header-fields-append=%30%Cookie: " + secret + "\n");
        const std::string include = "--include=" + runtime.string() + "/";
        EXPECT_TRUE(args.starts_with(include)) << args;
        // The file is opened by mpv during the run, so the player can delete it only once mpv has
        // read it, and must have done so by its own end.
        EXPECT_TRUE(fs::is_empty(runtime)) << "the options file is left behind";
    }
}

TEST_F(PlayerProgramTest, WithoutMpvOtherLocationsAreRefusedWithStatusTwo) {
    fs::copy_file(FAKE_VIEWER, dir_ / "bin" / "xdg-open");
    for (const char* location : {"ms-settings:display", "/nonexistent/a.mp4"}) {
        SCOPED_TRACE(location);
        Outcome r = run_player({download::player_argument("a.mp4", location, "")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(player::kRefusedLocationMessage), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir_ / "bin" / "xdg-open.args"));
}

// The player gets the request (with the cookie) on its standard input: while it runs, no
// process has the cookie on its command line, in plain or hex-encoded.
TEST(PlayLaunchTest, StartsThePlayerOfTheRunDirectoryWithTheRequestOnItsInput) {
    TempDir dir;
    const std::string cookie = "sid=SECRET-COOKIE-0815";
    // With no `player` in the directory yet, a failed start has to be reported as false.
    EXPECT_FALSE(download::play_from(dir.path(), "a.mp4", "/d/a.mp4", cookie));
    fs::copy_file(FAKE_VIEWER, dir / "player");
    // The second round looks for the hex form, since the encoded request carries the cookie as hex
    // digits that a search for plain text would miss.
    for (const std::string& secret : {cookie, os::bytes_to_hex(cookie)}) {
        SCOPED_TRACE(secret);
        fs::remove(dir / "player.stdin");
        ::setenv("FAKE_VIEWER_SECRET", secret.c_str(), 1);
        const bool started = download::play_from(dir.path(), "a.mp4", "/d/a.mp4", cookie);
        ::unsetenv("FAKE_VIEWER_SECRET");
        ASSERT_TRUE(started);
        ASSERT_TRUE(test::eventually([&] { return fs::exists(dir / "player.stdin"); }));
        EXPECT_EQ(test::read_file(dir / "player.stdin"),
                  download::player_argument("a.mp4", "/d/a.mp4", cookie));
        EXPECT_EQ(test::read_file(dir / "player.args"), "");
        ASSERT_TRUE(test::eventually([&] { return fs::exists(dir / "player.seen"); }));
        EXPECT_EQ(test::read_file(dir / "player.seen"), "");
        // Otherwise the next round would find this record at once and check the result of the
        // earlier search.
        fs::remove(dir / "player.seen");
    }
}

}  // namespace
}  // namespace zemlo
