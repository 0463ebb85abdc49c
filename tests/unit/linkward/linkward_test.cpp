// Runs the real `linkward` from temporary run directories against a temporary home folder,
// and opens magnet links with the real desktop openers (xdg-open, gio open). Zemlo is
// replaced by a stand-in that records its arguments.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/os/association_store.h"
#include "platform/os/ini_file.h"
#include "support/file_kinds.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

constexpr const char* kLink = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=a b";

struct Finished {
    int code = -1;
    std::string out;
    std::string err;
};

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

struct LinkwardTest : ::testing::Test {
    test::TempDir dir;
    std::filesystem::path home = dir / "home";
    std::filesystem::path record = dir / "opened";
    // The environment of every child: a desktop session of no known kind, so xdg-open uses
    // its own generic opener (it needs a display name, not a display).
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "DISPLAY=:999",
                                    "LANG=C.UTF-8"};

    void SetUp() override { std::filesystem::create_directories(home); }

    // A run directory named `name` with a copy of linkward and the recording stand-in.
    std::filesystem::path install(const std::string& name) {
        const auto run = dir / name;
        std::filesystem::create_directories(run);
        std::filesystem::copy_file(LINKWARD_PROGRAM, run / "linkward");
        write_file(run / "Zemlo",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.string() + "'\n");
        std::filesystem::permissions(run / "Zemlo", std::filesystem::perms::owner_all);
        return run;
    }

    Finished run(std::vector<std::string> argv) {
        const auto out_path = dir / "out", err_path = dir / "err";
        pid_t pid = ::fork();
        if (pid == 0) {
            int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::chdir("/");
            std::vector<char*> args, envp;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            for (std::string& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            const std::string program =
                argv[0].find('/') == std::string::npos ? "/usr/bin/" + argv[0] : argv[0];
            ::execve(program.c_str(), args.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path),
                read_file(err_path)};
    }

    Finished linkward(const std::filesystem::path& run_dir, const std::string& command) {
        return run({(run_dir / "linkward").string(), command});
    }

    std::string union_flag(const std::filesystem::path& run_dir) {
        return os::IniFile(run_dir / "config").read("system", "is_union_magnet", "missing");
    }

    std::filesystem::path entry() {
        return home / ".local/share/applications/zemlo-magnet.desktop";
    }
    std::filesystem::path mimeapps() { return home / ".config/mimeapps.list"; }

    bool opened(const std::string& text) {
        return wait_until([&] { return read_file(record) == text + "\n"; }, 20s);
    }
};

TEST_F(LinkwardTest, SetGetDelGet) {
    const auto run_dir = install("run");
    write_file(run_dir / "config", "[conn]\ndata=\n[system]\nalerted_union_magnet=0\n");

    ASSERT_EQ(linkward(run_dir, "set").code, 0);
    EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/magnet"}).out,
              "zemlo-magnet.desktop\n");
    ASSERT_EQ(linkward(run_dir, "get").code, 0);
    EXPECT_EQ(union_flag(run_dir), "1");
    EXPECT_EQ(os::IniFile(run_dir / "config").read("system", "alerted_union_magnet", ""), "0");

    const Finished opened_by_xdg = run({"xdg-open", kLink});
    EXPECT_EQ(opened_by_xdg.code, 0) << opened_by_xdg.err;
    EXPECT_TRUE(opened(kLink)) << read_file(record);
    std::filesystem::remove(record);
    const Finished opened_by_gio = run({"gio", "open", kLink});
    EXPECT_EQ(opened_by_gio.code, 0) << opened_by_gio.err;
    EXPECT_TRUE(opened(kLink)) << read_file(record);

    ASSERT_EQ(linkward(run_dir, "del").code, 0);
    // Blanked, nothing deleted.
    EXPECT_TRUE(std::filesystem::exists(entry()));
    EXPECT_EQ(os::default_handler(read_file(mimeapps()), os::kMagnetMimeType),
              os::kMagnetEntryName);
    ASSERT_EQ(linkward(run_dir, "get").code, 0);
    EXPECT_EQ(union_flag(run_dir), "0");
    EXPECT_EQ(os::IniFile(run_dir / "config").read("conn", "data", "missing"), "");
}

TEST_F(LinkwardTest, ForeignHandlerAlreadySet) {
    const auto run_dir = install("run");
    std::filesystem::create_directories(home / ".local/share/applications");
    write_file(home / ".local/share/applications/other-torrent.desktop",
               "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
               "MimeType=x-scheme-handler/magnet;\n");
    std::filesystem::create_directories(home / ".config");
    const std::string before =
        "[Added Associations]\n"
        "x-scheme-handler/magnet=other-torrent.desktop;\n"
        "\n"
        "[Default Applications]\n"
        "text/html=firefox.desktop\n"
        "x-scheme-handler/magnet=other-torrent.desktop\n"
        "application/pdf=evince.desktop;\n";
    write_file(mimeapps(), before);

    ASSERT_EQ(linkward(run_dir, "get").code, 0);
    EXPECT_EQ(union_flag(run_dir), "0");
    EXPECT_EQ(read_file(mimeapps()), before);

    ASSERT_EQ(linkward(run_dir, "set").code, 0);
    std::string expected = before;
    expected.replace(expected.find("magnet=other-torrent.desktop\n"),
                     std::string("magnet=other-torrent.desktop\n").size(),
                     "magnet=zemlo-magnet.desktop;other-torrent.desktop;\n");
    EXPECT_EQ(read_file(mimeapps()), expected);
    EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/magnet"}).out,
              "zemlo-magnet.desktop\n");
    ASSERT_EQ(linkward(run_dir, "get").code, 0);
    EXPECT_EQ(union_flag(run_dir), "1");
}

TEST_F(LinkwardTest, CopyInAnotherFolderIsNotThisInstallation) {
    const auto first = install("first");
    const auto copy = install("copy");
    ASSERT_EQ(linkward(first, "set").code, 0);
    ASSERT_EQ(linkward(copy, "get").code, 0);
    EXPECT_EQ(union_flag(copy), "0");
    ASSERT_EQ(linkward(first, "get").code, 0);
    EXPECT_EQ(union_flag(first), "1");
}

// Run directories whose paths need the Exec quoting. xdg-open's own opener splits Exec at
// blanks, so these go through gio, which follows the quoting rules. ("%" is left out: GLib
// looks the program up before it turns "%%" back into "%", so no desktop entry can name a
// program whose path holds "%" for gio.)
TEST_F(LinkwardTest, QuotedProgramPathsOpenThroughGio) {
    const char* names[] = {"下载 目录", "it's \"quoted\" $HOME `x` \\ ;&"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto run_dir = install(name);
        const Finished set = linkward(run_dir, "set");
        ASSERT_EQ(set.code, 0) << set.err;
        ASSERT_EQ(linkward(run_dir, "get").code, 0);
        EXPECT_EQ(union_flag(run_dir), "1");
        EXPECT_NE(run({"gio", "mime", "x-scheme-handler/magnet"}).out.find("zemlo-magnet.desktop"),
                  std::string::npos);
        std::filesystem::remove(record);
        const Finished opened_by_gio = run({"gio", "open", kLink});
        EXPECT_EQ(opened_by_gio.code, 0) << opened_by_gio.err;
        EXPECT_TRUE(opened(kLink)) << read_file(record);
    }
}

// A program path that no opener can start: refused with status 1 and a message, nothing
// written (no entry, no list, no folder).
TEST_F(LinkwardTest, ProgramPathsOpenersCannotStartAreRefused) {
    for (const char* name : {"line\nfeed", "carriage\rreturn", "100%", "%u"}) {
        SCOPED_TRACE(name);
        const auto run_dir = install(name);
        const Finished set = linkward(run_dir, "set");
        EXPECT_EQ(set.code, 1);
        EXPECT_NE(set.err.find("nothing was changed"), std::string::npos) << set.err;
        EXPECT_TRUE(std::filesystem::is_empty(home));
        ASSERT_EQ(linkward(run_dir, "get").code, 0);
        EXPECT_EQ(union_flag(run_dir), "0");
    }
}

// Lists the openers read before or besides the plain mimeapps.list: after "set", gio and
// xdg-mime name our entry and "get" says "1"; before it, "get" agrees with them.
TEST_F(LinkwardTest, SetWinsInTheListsOpenersReadFirst) {
    struct Case {
        const char* name;
        const char* desktop;  // XDG_CURRENT_DESKTOP, or nullptr
        const char* file;     // under ~/.config
        const char* text;
    };
    const Case cases[] = {
        {"GNOME's own list", "GNOME", "gnome-mimeapps.list",
         "[Default Applications]\nx-scheme-handler/magnet=other-torrent.desktop;\n"},
        // Openers that take the last line for the type see the other program.
        {"two groups", nullptr, "mimeapps.list",
         "[Default Applications]\nx-scheme-handler/magnet=zemlo-magnet.desktop;\n"
         "[Added Associations]\na=b;\n"
         "[Default Applications]\nx-scheme-handler/magnet=other-torrent.desktop;\n"},
        {"a repeated key", nullptr, "mimeapps.list",
         "[Default Applications]\nx-scheme-handler/magnet=zemlo-magnet.desktop;\n"
         "x-scheme-handler/magnet=other-torrent.desktop;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home / ".config");
        std::filesystem::create_directories(home / ".local/share/applications");
        write_file(home / ".local/share/applications/other-torrent.desktop",
                   "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
                   "MimeType=x-scheme-handler/magnet;\n");
        const auto saved_env = env;
        if (c.desktop) env.push_back(std::string("XDG_CURRENT_DESKTOP=") + c.desktop);
        // A path without blanks: xdg-mime's own reader splits Exec at blanks.
        const auto run_dir = install("run" + std::to_string(&c - cases));
        // The entry exists and the plain list names it first, but the list openers read
        // first (or its last line for the type) names the other program.
        ASSERT_EQ(linkward(run_dir, "set").code, 0);
        write_file(home / ".config" / c.file, c.text);
        EXPECT_EQ(run({"gio", "mime", "x-scheme-handler/magnet"})
                      .out.find("Default application for “x-scheme-handler/magnet”: zemlo"),
                  std::string::npos);
        ASSERT_EQ(linkward(run_dir, "get").code, 0);
        EXPECT_EQ(union_flag(run_dir), "0");

        const Finished set = linkward(run_dir, "set");
        ASSERT_EQ(set.code, 0) << set.err;
        EXPECT_NE(
            run({"gio", "mime", "x-scheme-handler/magnet"})
                .out.find(
                    "Default application for “x-scheme-handler/magnet”: zemlo-magnet.desktop"),
            std::string::npos);
        EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/magnet"}).out,
                  "zemlo-magnet.desktop\n");
        ASSERT_EQ(linkward(run_dir, "get").code, 0);
        EXPECT_EQ(union_flag(run_dir), "1");
        env = saved_env;
    }
}

// Whatever sits at mimeapps.list or the desktop entry, linkward ends at once with status 1
// (no hang on a FIFO), names the file, and leaves it as it was; a read-only list is refused,
// not replaced.
TEST_F(LinkwardTest, SpecialFilesFailClearlyWithoutHanging) {
    const std::string text = "[Default Applications]\nx-scheme-handler/magnet=other.desktop;\n";
    const auto run_dir = install("run");
    for (const std::filesystem::path& place : {mimeapps(), entry()}) {
        for (const test::FileKind kind : test::kAllFileKinds) {
            SCOPED_TRACE(place.filename().string() + " as " + test::name_of(kind));
            std::filesystem::remove_all(home);
            std::filesystem::create_directories(home / ".config");
            std::filesystem::create_directories(home / ".local/share/applications");
            test::plant(kind, place, text);
            Finished set;
            ASSERT_TRUE(test::finishes_within([&] { ::_exit(linkward(run_dir, "set").code); },
                                              std::chrono::seconds(10)));
            set = linkward(run_dir, "set");
            EXPECT_EQ(set.code, 1);
            EXPECT_NE(set.err.find(place.filename().string()), std::string::npos) << set.err;
            EXPECT_TRUE(test::still_planted(kind, place, text));
            ASSERT_EQ(linkward(run_dir, "get").code, 0);
            EXPECT_EQ(union_flag(run_dir), "0");
        }
    }
}

// The settings file as a FIFO: "get" fails at once instead of hanging.
TEST_F(LinkwardTest, SettingsFileThatIsAFifoFailsGetAtOnce) {
    const auto run_dir = install("run");
    ::mkfifo((run_dir / "config").c_str(), 0600);
    ASSERT_TRUE(test::finishes_within([&] { ::_exit(linkward(run_dir, "get").code); },
                                      std::chrono::seconds(10)));
    const Finished get = linkward(run_dir, "get");
    EXPECT_EQ(get.code, 1);
    EXPECT_NE(get.err.find("config"), std::string::npos);
}

TEST_F(LinkwardTest, XdgVariablesChooseTheFolders) {
    const auto run_dir = install("run");
    env.push_back("XDG_DATA_HOME=" + (dir / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir / "conf").string());
    ASSERT_EQ(linkward(run_dir, "set").code, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "data/applications/zemlo-magnet.desktop"));
    EXPECT_TRUE(std::filesystem::exists(dir / "conf/mimeapps.list"));
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/magnet"}).out,
              "zemlo-magnet.desktop\n");
    ASSERT_EQ(linkward(run_dir, "get").code, 0);
    EXPECT_EQ(union_flag(run_dir), "1");
}

TEST_F(LinkwardTest, BadArgumentsChangeNothing) {
    const auto run_dir = install("run");
    write_file(run_dir / "config", "[system]\nis_union_magnet=1\n");
    for (std::vector<std::string> argv :
         std::vector<std::vector<std::string>>{{}, {"SET"}, {"Get"}, {"sets"}, {""}, {"--set"}}) {
        argv.insert(argv.begin(), (run_dir / "linkward").string());
        const Finished result = run(argv);
        EXPECT_EQ(result.code, 2) << argv.size();
        EXPECT_NE(result.err.find("usage"), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::is_empty(home));
    EXPECT_EQ(read_file(run_dir / "config"), "[system]\nis_union_magnet=1\n");
}

// A list that cannot be read or replaced fails "set" clearly (status and message) and loses
// nothing; "get" then answers "0".
TEST_F(LinkwardTest, UnwritableListFailsClearlyAndLosesNothing) {
    const auto run_dir = install("run");
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> check_kept;
    };
    const std::string list_text = "[Default Applications]\ntext/html=firefox.desktop\n";
    std::vector<Case> cases = {
        {"list is a folder", [&] { std::filesystem::create_directories(mimeapps() / "inside"); },
         [&] { EXPECT_TRUE(std::filesystem::is_directory(mimeapps() / "inside")); }},
        {"config home is a file", [&] { write_file(home / ".config", "mine"); },
         [&] { EXPECT_EQ(read_file(home / ".config"), "mine"); }},
    };
    if (::geteuid() != 0) {  // permissions do not stop the superuser
        cases.push_back(
            {"read-only list in a read-only folder",
             [&] {
                 std::filesystem::create_directories(home / ".config");
                 write_file(mimeapps(), list_text);
                 std::filesystem::permissions(mimeapps(), std::filesystem::perms::owner_read);
                 std::filesystem::permissions(
                     home / ".config",
                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
             },
             [&] {
                 EXPECT_EQ(read_file(mimeapps()), list_text);
                 std::filesystem::permissions(home / ".config", std::filesystem::perms::owner_all);
             }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        c.prepare();
        const Finished set = linkward(run_dir, "set");
        EXPECT_EQ(set.code, 1);
        EXPECT_NE(set.err.find("mimeapps.list"), std::string::npos) << set.err;
        c.check_kept();
        ASSERT_EQ(linkward(run_dir, "get").code, 0);
        EXPECT_EQ(union_flag(run_dir), "0");
    }
}

// An installed copy (`[paths] layout=user`) points the association at the installed program
// and keeps its answer in the user's settings file, never in the read-only program folder.
TEST_F(LinkwardTest, InstalledLayoutUsesTheUsersConfigFolder) {
    const auto installed = install("opt");
    write_file(installed / "installation", "[paths]\nlayout=user\n");
    const auto config_home = dir / "conf";
    env.push_back("XDG_CONFIG_HOME=" + config_home.string());
    std::filesystem::create_directories(config_home / "zemlo");
    std::filesystem::permissions(installed, std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_exec);

    ASSERT_EQ(linkward(installed, "set").code, 0);
    ASSERT_EQ(linkward(installed, "get").code, 0);
    EXPECT_EQ(os::IniFile(config_home / "zemlo" / "config").read("system", "is_union_magnet", ""),
              "1");
    EXPECT_FALSE(std::filesystem::exists(installed / "config"));
    EXPECT_NE(read_file(entry()).find((installed / "Zemlo").string()), std::string::npos);
    std::filesystem::permissions(installed, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace zemlo
