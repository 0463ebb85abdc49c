// The typical download walked from an installed tree, as a user meets it: `cmake --install` of
// this build into a temporary prefix, Zemlo started through the launcher `zemlo` with a home,
// data, configuration and cache folder of the test's own (twice at once, each with a magnet
// link: one Zemlo runs and takes both), then the login page, the start page, a download
// command, the transfer list, completion, playback, an exit with a running task, a restart
// with the stored list, a second start handing over a magnet link, the association set and
// removed, and the clipboard's offer of a copied link. A second walk starts the installed
// program on a data folder as the earlier per-user layout left it.
//
// The installed `installation` names the user layout and points at a reference service the
// test starts; the launcher starts the installed program, which keeps the user's files in the
// user's XDG folders and copies nothing into the home folder. The media player's viewer is
// a recording stand-in for mpv, found first in PATH, so the installed `player` runs for real.
// The clipboard is filled with xclip and the offer's button clicked with xdotool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "download/task_store.h"
#include "platform/os/association_store.h"
#include "platform/os/desktop_entry.h"
#include "platform/os/ini_file.h"
#include "platform/os/instance_lock.h"
#include "settings/file_locations.h"
#include "support/page_commands.h"
#include "support/program_run.h"
#include "support/recording_program.h"
#include "support/reference_service.h"
#include "support/slow_file_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::ProgramRun;

constexpr const char* kHash = "0123456789abcdef0123456789abcdef01234567";

// The names in `dir` (not descending).
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// The program the Exec key of the desktop entry `entry` starts ("" when none).
std::string exec_program(const fs::path& entry) {
    const auto value = os::key_file_value(test::read_file(entry), "Desktop Entry", "Exec");
    if (!value) return "";
    const auto args = os::split_exec(os::unescape_string_value(*value));
    return args && !args->empty() ? args->front() : "";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The installed tree, the user's folders, the service and the stand-ins of one walk.
class InstalledWalk : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(service_.running()) << service_.log();
        for (const char* sub : {"home", "data", "config", "cache", "bin"}) {
            fs::create_directories(dir_ / sub);
        }
        // Every program of the walk (the launcher, Zemlo, linkward, gio) finds the user's
        // folders here, never in the real home folder.
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::unsetenv("BROWSER");
        test::write_recording_program(dir_ / "bin" / "mpv", viewer_args());
    }

    // Installs the build tree into the prefix and points its installation at the service, as
    // the administrator of a machine would edit /opt/zemlo/installation.
    void install() {
        const test::ProgramResult installed = test::run_to_end(
            ZEMLO_CMAKE, {"--install", ZEMLO_BUILD_DIR, "--prefix", prefix().string()},
            dir_.path(), {}, 180s);
        ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
        ASSERT_EQ(read_file_layout(prefix() / "installation"), FileLayout::kUser);
        service_.write_installation(prefix());
        ASSERT_TRUE(os::IniFile(prefix() / "installation").write("paths", "layout", "user"));
    }

    fs::path prefix() const { return dir_ / "opt zemlo"; }
    // The user's state folder (list, log, identity, lock, browser data) and settings file.
    fs::path run() const { return dir_ / "data" / "zemlo"; }
    fs::path config() const { return dir_ / "config" / "zemlo" / "config"; }
    // The user's download folder: no user-dirs.dirs, so $HOME/Downloads.
    fs::path save_dir() const { return dir_ / "home" / "Downloads"; }
    fs::path viewer_args() const { return dir_ / "viewer.args"; }

    // Starts the launcher as the menu entry does, with `args`.
    std::unique_ptr<ProgramRun> launch(const std::vector<std::string>& args = {}) {
        const char* path = std::getenv("PATH");
        return std::make_unique<ProgramRun>(
            prefix() / "zemlo", args, dir_ / ("zemlo" + std::to_string(++starts_) + ".err"),
            std::vector<std::string>{
                "QTWEBENGINE_DISABLE_SANDBOX=1", "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu",
                "QT_LOGGING_RULES=zemlo.exit.info=true",
                "PATH=" + (dir_ / "bin").string() + ":" + (path ? path : "")});
    }

    // Runs a helper program (xdotool, gio, linkward) to its end.
    test::ProgramResult helper(const fs::path& program, const std::vector<std::string>& args) {
        return test::run_to_end(program, args, dir_.path(), {}, 60s);
    }

    // Waits for the start page of this run, logging in on the login page when it comes first.
    bool reach_start_page(std::int64_t after) {
        std::optional<json> page = service_.wait_for_event(
            "pages",
            [](const json& e) {
                const std::string name = e.value("page", "");
                return e.value("top", false) && (name == "login" || name == "start");
            },
            120s, after);
        if (!page) return false;
        if ((*page)["page"] == "login") {
            const std::int64_t before = service_.last_event("pages");
            service_.queue_action(
                "login", {{"kind", "script"},
                          {"code", "document.getElementById('name').value = '行者';"
                                   "document.getElementById('form').requestSubmit();"}});
            return service_.wait_for_page("start", 120s, before);
        }
        return true;
    }

    std::int32_t stored_status(const std::string& id) const {
        for (const auto& t : download::TaskStore(run() / "down_list.dat").store_load_all().tasks) {
            if (t.task_id == id) return t.status;
        }
        return -100;
    }

    // Lets the start page raise a download command; the new task's id from its list row.
    std::string download(const std::string& name, std::uint64_t size, const std::string& url,
                         const std::string& type) {
        const std::int64_t before = service_.last_event("calls");
        EXPECT_NE(service_.queue_action(
                      "start", {{"kind", "query"},
                                {"text", test::download_command(name, size, url, "sid=1", type)}}),
                  0);
        const auto row = service_.wait_for_event(
            "calls",
            [&](const json& e) {
                return e.value("function", "") == "download_home.add_list" &&
                       e["args"].size() > 1 && e["args"][1] == name;
            },
            90s, before);
        return row ? (*row)["args"][0].get<std::string>() : std::string();
    }

    // Queues a command of the transfer list's menu; the newest call before it.
    std::int64_t list_command(const std::string& word, const std::string& id) {
        const std::int64_t before = service_.last_event("calls");
        EXPECT_NE(service_.queue_action("download_home", {{"kind", "call"},
                                                          {"function", "file_menu"},
                                                          {"args", {word, id, ""}}}),
                  0);
        return before;
    }

    bool list_status(const std::string& id, const std::string& status, std::int64_t after,
                     std::chrono::milliseconds limit = 120s) {
        return service_.wait_for_call("download_home.set_status", {id, status}, limit, after)
            .has_value();
    }

    // The page received `text` through videder.client_open_magnet after `after`.
    std::optional<std::string> opened_magnet(std::int64_t after) {
        const auto call = service_.wait_for_call("videder.client_open_magnet", {}, 60s, after);
        if (!call || (*call)["args"].empty()) return std::nullopt;
        return (*call)["args"][0].get<std::string>();
    }

    // What the page received through videder.client_open_magnet after `after`, once `count`
    // links came (or 60 s passed), in their order.
    std::vector<std::string> opened_magnets(std::int64_t after, std::size_t count) {
        std::vector<std::string> texts;
        ProgramRun::wait_until(
            [&] {
                texts.clear();
                for (const json& e : service_.events("calls", after)) {
                    if (e.value("function", "") == "videder.client_open_magnet" &&
                        !e["args"].empty()) {
                        texts.push_back(e["args"][0].get<std::string>());
                    }
                }
                return texts.size() >= count;
            },
            60s);
        return texts;
    }

    // The command line a start of the installed program through the launcher hands over with
    // `link`: the program path holds a blank (the prefix "opt zemlo"), so it is quoted.
    std::string command_line_with(const std::string& link) const {
        return "\"" + (prefix() / "Zemlo").string() + "\" " + link;
    }

    test::TempDir dir_;
    test::ReferenceService service_;
    int starts_ = 0;
};

TEST_F(InstalledWalk, TheTypicalDownloadFromTheInstalledTree) {
    ASSERT_NO_FATAL_FAILURE(install());
    const std::set<std::string> installed = files_in(prefix());
    for (const char* name : {"Zemlo", "linkward", "player", "libxldl.so", "installation", "zemlo"}) {
        EXPECT_TRUE(installed.contains(name)) << name;
    }
    test::SlowFileServer slow(8 * 1024);
    // 8 KiB per 50 ms per connection: long enough to be cut by the exit.
    const std::string slow_data = test::make_data(6 << 20, 5);
    slow.add_file("slow", slow_data);

    // First start: two starts of the launcher at the same moment, each with a magnet link (a
    // user clicking two links before Zemlo runs). One Zemlo runs; the other start hands its
    // command line over and ends with 0. The service asks the new visitor to log in.
    const std::string first_link = std::string("magnet:?xt=urn:btih:") + kHash + "&dn=first";
    const std::string second_link = std::string("magnet:?xt=urn:btih:") + kHash + "&dn=second";
    auto app = launch({first_link});
    auto twin = launch({second_link});
    ASSERT_TRUE(ProgramRun::wait_until(
        [&] { return app->wait_exit(0ms).has_value() || twin->wait_exit(0ms).has_value(); },
        120s))
        << app->stderr_text() << twin->stderr_text();
    if (app->wait_exit(0ms)) std::swap(app, twin);
    EXPECT_EQ(twin->wait_exit(0ms), 0) << twin->stderr_text();
    ASSERT_FALSE(app->wait_exit(0ms).has_value()) << app->stderr_text();
    ASSERT_TRUE(service_.wait_for_page("login", 120s)) << app->stderr_text();
    ASSERT_TRUE(reach_start_page(0)) << app->stderr_text();
    // Both links reach the start page of the one running Zemlo, each once.
    {
        std::vector<std::string> opened = opened_magnets(0, 2);
        std::sort(opened.begin(), opened.end());
        std::vector<std::string> expected = {command_line_with(first_link),
                                             command_line_with(second_link)};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(opened, expected) << app->stderr_text() << twin->stderr_text();
    }
    twin.reset();
    // Nothing executable lands in the user's folders; each file is in its XDG place, each
    // state folder private.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app->pid()) + "/exe"), prefix() / "Zemlo");
    for (const char* base : {"home", "data", "config", "cache"}) {
        for (const auto& found : fs::recursive_directory_iterator(dir_ / base)) {
            if (!found.is_regular_file()) continue;
            const std::string name = found.path().filename();
            EXPECT_FALSE(installed.contains(name) && name != "installation" && name != "font.dat")
                << found.path() << " is a copy of a program";
            EXPECT_FALSE(name.starts_with(".") && name.ends_with(".new")) << found.path();
        }
    }
    for (const fs::path& folder : {run(), config().parent_path(), dir_ / "cache" / "zemlo"}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all)
            << folder;
    }
    EXPECT_FALSE(fs::exists(prefix() / "config"));
    EXPECT_FALSE(fs::exists(prefix() / "down_list.dat"));
    // The single-instance lock is the user's state folder's, held by this Zemlo.
    {
        const int fd = ::open((run() / os::InstanceLock::kFileName).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }

    // A download from the start page: the list row, completion, the file in the default
    // folder of the user.
    const std::string movie = "演示 影片.mp4";
    const std::string source = service_.url("files/gen/3145733");
    const std::string movie_id = download(movie, 3145733, source, "1");
    ASSERT_FALSE(movie_id.empty()) << app->stderr_text();
    ASSERT_TRUE(list_status(movie_id, "3", 0)) << app->stderr_text();
    EXPECT_EQ(test::sha256(test::read_file(save_dir() / movie)),
              test::sha256(test::service_request(source).body));
    EXPECT_EQ(stored_status(movie_id), 3);

    // Playback: the installed player decodes its argument and starts the viewer on the file.
    list_command("open_file", movie_id);
    ASSERT_TRUE(ProgramRun::wait_until([&] { return fs::exists(viewer_args()); }, 60s))
        << app->stderr_text();
    const std::vector<std::string> viewer = lines_of(test::read_file(viewer_args()));
    ASSERT_GE(viewer.size(), 3u);
    EXPECT_EQ(viewer.front(), "--force-media-title=" + movie);
    EXPECT_EQ(viewer[viewer.size() - 2], "--");
    EXPECT_EQ(viewer.back(), (save_dir() / movie).string());

    // An exit with a running task: the task is stopped and kept for the next start.
    const std::string slow_id = download("慢.bin", slow_data.size(), slow.url("slow"), "0");
    ASSERT_FALSE(slow_id.empty()) << app->stderr_text();
    ASSERT_TRUE(service_.wait_for_event(
        "calls",
        [&](const json& e) {
            return e.value("function", "") == "download_home.set_progress" &&
                   e["args"][0] == slow_id && std::stoi(e["args"][1].get<std::string>()) >= 5;
        },
        120s))
        << app->stderr_text();
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    ASSERT_EQ(app->wait_exit(60s), 0) << app->stderr_text();
    {
        const std::string log = app->stderr_text();
        const auto stopping = log.find("exit: stopping the running downloads");
        const auto engine = log.find("exit: shutting the second engine down");
        ASSERT_NE(stopping, std::string::npos) << log;
        ASSERT_NE(engine, std::string::npos) << log;
        EXPECT_LT(stopping, engine);
        EXPECT_NE(log.find("exit: done"), std::string::npos) << log;
    }
    // The exit asked the engine once more and stored it stopped: the next start shows it
    // paused with what it has.
    EXPECT_EQ(stored_status(slow_id), 2);

    // The restart: the stored list comes back, the interrupted task paused, and resumes.
    const std::size_t first_requests = slow.request_starts().size();
    std::int64_t calls = service_.last_event("calls");
    app = launch();
    ASSERT_TRUE(reach_start_page(service_.last_event("pages"))) << app->stderr_text();
    EXPECT_TRUE(list_status(movie_id, "3", calls)) << app->stderr_text();
    ASSERT_TRUE(list_status(slow_id, "2", calls)) << app->stderr_text();
    calls = list_command("start", slow_id);
    ASSERT_TRUE(list_status(slow_id, "3", calls, 180s)) << app->stderr_text();
    EXPECT_EQ(test::sha256(test::read_file(save_dir() / "慢.bin")), test::sha256(slow_data));
    // The second run resumed: the second engine first asks from byte 0 to learn the size and,
    // having read its resume file, then asks for the rest; a file this small is otherwise
    // fetched over one connection from byte 0.
    const std::vector<long long> starts = slow.request_starts();
    ASSERT_GT(starts.size(), first_requests);
    EXPECT_TRUE(std::any_of(starts.begin() + static_cast<std::ptrdiff_t>(first_requests),
                            starts.end(), [](long long start) { return start > 0; }));

    // A second start with a magnet link hands the whole command line to the running Zemlo.
    const std::string handed = std::string("magnet:?xt=urn:btih:") + kHash + "&dn=handed";
    calls = service_.last_event("calls");
    auto second = launch({handed});
    EXPECT_EQ(second->wait_exit(60s), 0) << second->stderr_text();
    EXPECT_EQ(opened_magnet(calls), command_line_with(handed)) << app->stderr_text();

    // The association starts the installed Zemlo.
    const test::ProgramResult set = helper(prefix() / "linkward", {"set"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    const fs::path entry = dir_ / "data" / "applications" / "zemlo-magnet.desktop";
    EXPECT_EQ(exec_program(entry), (prefix() / "Zemlo").string()) << test::read_file(entry);
    EXPECT_NE(helper("/usr/bin/gio", {"mime", "x-scheme-handler/magnet"}).out.find(
                  "zemlo-magnet.desktop"),
              std::string::npos);
    ASSERT_EQ(helper(prefix() / "linkward", {"get"}).exit_code, 0);
    EXPECT_EQ(os::IniFile(config()).read("system", "is_union_magnet", ""), "1");
    const std::string clicked = std::string("magnet:?xt=urn:btih:") + kHash + "&dn=clicked";
    calls = service_.last_event("calls");
    const test::ProgramResult opener = helper("/usr/bin/gio", {"open", clicked});
    EXPECT_EQ(opener.exit_code, 0) << opener.err;
    const std::optional<std::string> from_opener = opened_magnet(calls);
    ASSERT_TRUE(from_opener) << app->stderr_text();
    EXPECT_NE(from_opener->find(clicked), std::string::npos) << *from_opener;

    // ... and removed: the entry is hidden and no longer names a program.
    const test::ProgramResult del = helper(prefix() / "linkward", {"del"});
    ASSERT_EQ(del.exit_code, 0) << del.err;
    EXPECT_EQ(exec_program(entry), "") << test::read_file(entry);
    EXPECT_NE(test::read_file(entry).find("Hidden=true"), std::string::npos);
    EXPECT_EQ(helper("/usr/bin/gio", {"mime", "x-scheme-handler/magnet"})
                  .out.find("zemlo-magnet.desktop"),
              std::string::npos);
    ASSERT_EQ(helper(prefix() / "linkward", {"get"}).exit_code, 0);
    EXPECT_EQ(os::IniFile(config()).read("system", "is_union_magnet", ""), "0");

    // A copied text holding a magnet link: the open-link window offers it, its button opens it.
    test::write_file(dir_ / "copied.txt", std::string("看看这个 magnet:?xt=urn:btih:") + kHash +
                                              "&dn=copied\n");
    ProgramRun clipboard("/usr/bin/xclip",
                         {"-selection", "clipboard", "-quiet", (dir_ / "copied.txt").string()},
                         dir_ / "xclip.err");
    std::string window;
    ASSERT_TRUE(ProgramRun::wait_until(
        [&] {
            const auto found =
                helper("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^打开链接$"});
            const auto ids = lines_of(found.out);
            if (ids.empty()) return false;
            window = ids.front();
            return true;
        },
        60s))
        << app->stderr_text() << clipboard.stderr_text();
    int width = 0;
    int height = 0;
    for (const std::string& line :
         lines_of(helper("/usr/bin/xdotool", {"getwindowgeometry", "--shell", window}).out)) {
        if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
        if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
    }
    ASSERT_GT(width, 0);
    calls = service_.last_event("calls");
    // The button "打开链接" spans the window's width near its foot (y 152 to 187 of 200).
    EXPECT_EQ(helper("/usr/bin/xdotool", {"mousemove", "--window", window, std::to_string(width / 2),
                                          std::to_string(height * 170 / 200), "click", "1"})
                  .exit_code,
              0);
    EXPECT_EQ(opened_magnet(calls), std::string("magnet:?xt=urn:btih:") + kHash)
        << app->stderr_text();

    // The last exit; the installed tree holds what was installed and nothing of the user's.
    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    EXPECT_EQ(app->wait_exit(60s), 0) << app->stderr_text();
    EXPECT_EQ(files_in(prefix()), installed);
}

// The first start of the installed program on a data folder as the earlier per-user layout
// left it: the launcher had copied the programs into $XDG_DATA_HOME/zemlo (with temporaries a
// cut-short start left) and ran them from there, so `config` with the user's save path, the
// list with a paused task, and a magnet association naming the copy all live there.
TEST_F(InstalledWalk, TheFirstStartMovesThePreviousPerUserLayout) {
    ASSERT_NO_FATAL_FAILURE(install());
    const std::set<std::string> installed = files_in(prefix());

    // The earlier layout: real copies of the programs, executable as the launcher made them.
    const fs::path old_run = run();
    fs::create_directories(old_run);
    const std::vector<std::string> copies = {"Zemlo",       "linkward",      "player",
                                             "libxldl.so",  "zemlo-fetch",   "zemlo-service",
                                             "installation"};
    for (const std::string& name : copies) {
        ASSERT_TRUE(installed.contains(name)) << name;
        fs::copy_file(prefix() / name, old_run / name);
    }
    test::write_file(old_run / ".Zemlo.new", "half a copy");
    test::write_file(old_run / ".libxldl.so.new", "half a copy");
    // The user's own files: settings with a save path of their choosing and the association
    // turned on, a list with a paused task saving there, the identity file.
    const fs::path films = dir_ / "home" / "影片";
    fs::create_directories(films);
    {
        os::IniFile settings(old_run / "config");
        ASSERT_TRUE(settings.write("down", "save_path", films.string() + "/"));
        ASSERT_TRUE(settings.write("system", "is_union_magnet", "1"));
    }
    const std::string config_text = test::read_file(old_run / "config");
    const std::string source = service_.url("files/gen/2097157");
    {
        download::DownloadTask paused;
        paused.task_id = "1734300000001";
        paused.filename = "旧 任务.bin";
        paused.filetype = "0";
        paused.filesize = 2097157;
        paused.save_path = films.string();
        paused.url = source;
        paused.status = static_cast<std::int32_t>(download::TaskStatus::Paused);
        paused.progress = 40;
        download::TaskStore(old_run / "down_list.dat").store_add(paused);
    }
    test::write_file(old_run / "download.dll", "the identity");
    os::AssociationStore association(os::XdgDirs{dir_ / "data", dir_ / "config"});
    ASSERT_TRUE(association.set(old_run / "Zemlo").ok);
    ASSERT_EQ(association.associated_program(), (old_run / "Zemlo").string());

    auto app = launch();
    ASSERT_TRUE(reach_start_page(0)) << app->stderr_text();
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app->pid()) + "/exe"), prefix() / "Zemlo");

    // The copies and temporaries are gone; the list and the identity file stay where they were.
    const std::set<std::string> left = files_in(old_run);
    for (const std::string& name : copies) {
        EXPECT_FALSE(left.contains(name)) << name << app->stderr_text();
    }
    EXPECT_FALSE(left.contains(".Zemlo.new"));
    EXPECT_FALSE(left.contains(".libxldl.so.new"));
    EXPECT_EQ(test::read_file(old_run / "download.dll"), "the identity");
    // The settings moved whole to the config folder, the save path with them.
    EXPECT_FALSE(fs::exists(old_run / "config"));
    EXPECT_EQ(test::read_file(config()).substr(0, config_text.size()), config_text);
    EXPECT_EQ(os::IniFile(config()).read("down", "save_path", ""), films.string() + "/");
    // The association names the installed program, still the default handler.
    EXPECT_EQ(association.associated_program(), (prefix() / "Zemlo").string());

    // The paused task is listed paused and resumes to completion in the user's folder.
    const std::string id = "1734300000001";
    ASSERT_TRUE(list_status(id, "2", 0)) << app->stderr_text();
    const std::int64_t calls = list_command("start", id);
    ASSERT_TRUE(list_status(id, "3", calls, 180s)) << app->stderr_text();
    EXPECT_EQ(test::sha256(test::read_file(films / "旧 任务.bin")),
              test::sha256(test::service_request(source).body));
    EXPECT_EQ(stored_status(id), 3);
    EXPECT_FALSE(fs::exists(save_dir() / "旧 任务.bin"));

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    EXPECT_EQ(app->wait_exit(60s), 0) << app->stderr_text();
    EXPECT_EQ(files_in(prefix()), installed);
}

}  // namespace
}  // namespace zemlo
