// What a user sees of the transfer list: the real Zemlo on a virtual X server of the test's own,
// with no window manager and with a stacking one (openbox), the screen read as a whole from the
// root window (`import -window root`, which reads the composed screen; `xwd -root` would read
// Zemlo's windows black, since they use another visual than the root). The list page's rows are
// found by the colour of their progress bars, which no other page of the service uses.
// The same walk runs on Wayland, in weston nested in the X server. Set ZEMLO_TEST_CAPTURES to a
// folder to keep the captures there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "download/task_store.h"
#include "platform/os/text_codec.h"
#include "support/program_install.h"
#include "support/program_run.h"
#include "support/reference_service.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProgramRun;

// A virtual X server of the test's own (the display number chosen by the server), so that a
// window manager started for the test never reaches another test's windows.
class PrivateDisplay {
  public:
    explicit PrivateDisplay(const fs::path& log) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            // -noreset: the screen tools connect and leave one after another; a server that
            // resets itself when its last client leaves would refuse the next one meanwhile.
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
                    "1920x1080x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~PrivateDisplay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The screen as read from the root window: 8-bit RGB, row by row.
struct Capture {
    int width = 0;
    int height = 0;
    std::string rgb;

    // Pixels within `tolerance` of `colour` (0xRRGGBB) in the rectangle.
    int count(int left, int top, int w, int h, std::uint32_t colour, int tolerance = 3) const {
        const int want[3] = {int(colour >> 16 & 0xff), int(colour >> 8 & 0xff), int(colour & 0xff)};
        int found = 0;
        for (int y = std::max(0, top); y < std::min(height, top + h); ++y) {
            for (int x = std::max(0, left); x < std::min(width, left + w); ++x) {
                const auto* p = reinterpret_cast<const unsigned char*>(&rgb[(y * width + x) * 3]);
                bool near = true;
                for (int i = 0; i < 3; ++i) near = near && std::abs(p[i] - want[i]) <= tolerance;
                found += near;
            }
        }
        return found;
    }

    // The smallest rectangle holding every pure white pixel below the first `skip` rows.
    std::optional<Geometry> white_box(int skip) const {
        int left = width, top = height, right = -1, bottom = -1;
        for (int y = skip; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (rgb.compare(std::size_t(y * width + x) * 3, 3, "\xff\xff\xff") != 0) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        if (right < 0) return std::nullopt;
        return Geometry{left, top, right - left + 1, bottom - top + 1};
    }
};

// A binary PPM (P6, maxval 255) as `import` writes it.
std::optional<Capture> read_ppm(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    Capture c;
    int maxval = 0;
    if (!(in >> magic >> c.width >> c.height >> maxval) || magic != "P6" || maxval != 255) {
        return std::nullopt;
    }
    in.get();
    c.rgb.resize(std::size_t(c.width) * std::size_t(c.height) * 3);
    if (!in.read(c.rgb.data(), std::streamsize(c.rgb.size()))) return std::nullopt;
    return c;
}

// The transfer list's progress track and bar (download_home.html).
constexpr std::uint32_t kProgressTrack = 0xe6ebf1;
// The list page's rows: three tasks, each with a progress track of 140 x 8 pixels, 40 % filled.
constexpr int kRows = 3;
constexpr int kTrackPixelsPerRow = 300;

// The main window's size, and where its body begins below its top bar and the bar's line (at
// 96 DPI).
constexpr int kMainWidth = 1100;
constexpr int kMainHeight = 600;
constexpr int kBodyTop = 76;
// Weston's panel at the top of its output.
constexpr int kWestonPanel = 40;

enum class Desktop { kNone, kOpenbox, kWeston };

class Screen {
  public:
    Screen(std::string display, fs::path dir)
        : display_(std::move(display)), dir_(std::move(dir)) {}

    // Runs an X tool on the display; its standard output, or nullopt when it failed.
    std::optional<std::string> tool(const std::vector<std::string>& argv) {
        const fs::path out = dir_ / ("tool" + std::to_string(++runs_) + ".out");
        ProgramRun run(argv.front(), {argv.begin() + 1, argv.end()},
                       dir_ / ("tool" + std::to_string(runs_) + ".err"), {"DISPLAY=" + display_},
                       out);
        const auto code = run.wait_exit(60s);
        if (code != 0) return std::nullopt;
        return test::read_file(out);
    }

    // One read of the whole screen; kept as `name` where captures are kept.
    std::optional<Capture> capture(const std::string& name) {
        const fs::path file = dir_ / (name + ".ppm");
        if (!tool({"/usr/bin/import", "-window", "root", "-depth", "8", "ppm:" + file.string()})) {
            return std::nullopt;
        }
        if (const char* keep = std::getenv("ZEMLO_TEST_CAPTURES")) {
            fs::create_directories(keep);
            fs::copy_file(file, fs::path(keep) / file.filename(),
                          fs::copy_options::overwrite_existing);
        }
        return read_ppm(file);
    }

    // The visible windows of a process.
    std::set<std::string> windows_of(pid_t pid) {
        std::set<std::string> ids;
        const auto out =
            tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
        std::istringstream lines(out.value_or(""));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) ids.insert(line);
        }
        return ids;
    }

    std::optional<Geometry> geometry(const std::string& window) {
        const auto out = tool({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window});
        if (!out) return std::nullopt;
        Geometry g;
        std::istringstream lines(*out);
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") g.x = value;
            if (key == "Y") g.y = value;
            if (key == "WIDTH") g.width = value;
            if (key == "HEIGHT") g.height = value;
        }
        return g;
    }

    bool click(int x, int y) {
        return tool({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x),
                     std::to_string(y), "click", "1"})
            .has_value();
    }

  private:
    std::string display_;
    fs::path dir_;
    int runs_ = 0;
};

struct TransferListOnScreen : ::testing::Test {
    test::TempDir dir;
    test::ReferenceService service;

    fs::path run() const { return dir / "run"; }

    void prepare_run() {
        test::install_program(run(), ZEMLO_PROGRAM);
        fs::create_directories(run() / "下载");
        test::write_file(run() / "config",
                         os::utf8_to_gb18030("[system]\nalerted_union_magnet=1\nis_union_magnet=1\n"
                                             "[down]\nsave_path=" +
                                             (run() / "下载").string() + "/\n"));
        service.write_installation(run());
        for (int i = 1; i <= kRows; ++i) {
            download::DownloadTask t;
            t.task_id = "100000000" + std::to_string(i);
            t.filename = "列表" + std::to_string(i) + ".bin";
            t.filetype = "0";
            t.save_path = (run() / "下载").string();
            t.url = "http://127.0.0.1:9/never";
            t.status = 2;  // paused: nothing downloads
            t.progress = 40;
            download::TaskStore(run() / "down_list.dat").store_add(t);
        }
    }

    std::unique_ptr<ProgramRun> start_zemlo(const std::vector<std::string>& desktop_env,
                                            const std::string& name,
                                            const std::vector<std::string>& args = {}) {
        std::vector<std::string> env = test::web_engine_env();
        env.insert(env.end(), desktop_env.begin(), desktop_env.end());
        return std::make_unique<ProgramRun>(run() / "Zemlo", args, dir / (name + ".err"), env);
    }

    // The list page's progress tracks in the main window's body.
    static int track_pixels(const Capture& c, const Geometry& main) {
        return c.count(main.x, main.y + kBodyTop, main.width, main.height - kBodyTop,
                       kProgressTrack);
    }

    // Chooses the tab, clicks the main window's bar, minimises through the list page's own
    // button and brings the window back with a second start; the rows stay on the screen
    // throughout and, on X, the list never has a window of its own. On Wayland (weston in a
    // window of the X server) the main window is found on the screen by its white top bar,
    // and the minimise step is left out: a Wayland client cannot restore itself; there a
    // second start hands its magnet link over, and a termination signal ends Zemlo cleanly.
    void walk(Desktop desktop) {
        ASSERT_TRUE(service.running()) << service.log();
        PrivateDisplay display(dir / "xvfb.log");
        ASSERT_FALSE(display.name().empty()) << test::read_file(dir / "xvfb.log");
        Screen screen(display.name(), dir.path());
        const std::string prefix = desktop == Desktop::kNone      ? "plain"
                                   : desktop == Desktop::kOpenbox ? "openbox"
                                                                  : "weston";
        const bool x11 = desktop != Desktop::kWeston;
        std::vector<std::string> env = {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"};
        std::unique_ptr<ProgramRun> compositor;
        if (desktop == Desktop::kOpenbox) {
            compositor = std::make_unique<ProgramRun>(
                "/usr/bin/openbox", std::vector<std::string>{"--sm-disable"}, dir / "openbox.err",
                std::vector<std::string>{"DISPLAY=" + display.name()});
            ASSERT_TRUE(ProgramRun::wait_until(
                [&] {
                    const auto out =
                        screen.tool({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
                    return out && out->find("window id") != std::string::npos;
                },
                30s))
                << compositor->stderr_text();
        } else if (desktop == Desktop::kWeston) {
            // The x11 back end: the headless one has no keyboard seat.
            const fs::path runtime = dir / "runtime";
            fs::create_directories(runtime);
            fs::permissions(runtime, fs::perms::owner_all);
            env = {"XDG_RUNTIME_DIR=" + runtime.string(), "WAYLAND_DISPLAY=zemlo-test",
                   "QT_QPA_PLATFORM=wayland",
                   "QT_LOGGING_RULES=zemlo.handoff.info=true\nzemlo.exit.info=true"};
            // No on-screen keyboard over the window when a field takes the focus.
            test::write_file(dir / "weston.ini", "[input-method]\npath=\n");
            compositor = std::make_unique<ProgramRun>(
                "/usr/bin/weston",
                std::vector<std::string>{"--backend=x11-backend.so", "--socket=zemlo-test",
                                         "--width=1920", "--height=1080", "--idle-time=0",
                                         "--config=" + (dir / "weston.ini").string()},
                dir / "weston.err",
                std::vector<std::string>{"DISPLAY=" + display.name(),
                                         "XDG_RUNTIME_DIR=" + runtime.string()});
            ASSERT_TRUE(ProgramRun::wait_until(
                [&] { return fs::exists(runtime / "zemlo-test.lock"); }, 30s))
                << compositor->stderr_text();
        }
        prepare_run();
        auto zemlo = start_zemlo(env, "zemlo");

        // The stored rows have reached the list page (loaded once the service has answered).
        ASSERT_TRUE(service.wait_for_call("download_home.set_progress",
                                          {"100000000" + std::to_string(kRows), "40"}, 120s))
            << zemlo->stderr_text();
        std::string main_window;
        Geometry main;
        std::optional<Capture> shot;
        ASSERT_TRUE(ProgramRun::wait_until(
            [&] {
                if (!x11) {
                    // The pointer (drawn by weston) out of the way, over weston's panel; the
                    // main window's white top bar gives its left, top and width.
                    screen.tool({"/usr/bin/xdotool", "mousemove", "5", "5"});
                    shot = screen.capture(prefix + "-0-cloud");
                    const auto found = shot ? shot->white_box(kWestonPanel) : std::nullopt;
                    if (!found || found->width < kMainWidth) return false;
                    main = {found->x, found->y, found->width, kMainHeight};
                    return true;
                }
                for (const std::string& id : screen.windows_of(zemlo->pid())) {
                    const auto g = screen.geometry(id);
                    if (g && g->width >= kMainWidth && g->height >= kMainHeight &&
                        screen.tool({"/usr/bin/xdotool", "getwindowname", id}) == "Zemlo\n") {
                        main_window = id;
                        main = *g;
                        return true;
                    }
                }
                return false;
            },
            60s))
            << zemlo->stderr_text();
        const std::set<std::string> windows = screen.windows_of(zemlo->pid());

        // The cloud tab: the start page, no list.
        shot = screen.capture(prefix + "-0-cloud");
        ASSERT_TRUE(shot);
        EXPECT_LT(track_pixels(*shot, main), kTrackPixelsPerRow);

        // "传输列表": the rows appear in the main window's body.
        ASSERT_TRUE(screen.click(main.x + 443, main.y + 35));
        const int rows_seen = kRows * kTrackPixelsPerRow;
        ASSERT_TRUE(ProgramRun::wait_until(
            [&] {
                shot = screen.capture(prefix + "-1-list");
                return shot && track_pixels(*shot, main) >= rows_seen;
            },
            60s))
            << (shot ? track_pixels(*shot, main) : -1) << "\n"
            << zemlo->stderr_text();
        if (x11) {
            // No window of its own: nothing new on the screen, none named as the download
            // window.
            for (const std::string& id : screen.windows_of(zemlo->pid())) {
                EXPECT_TRUE(windows.contains(id)) << "a window appeared with the list: " << id;
            }
            EXPECT_FALSE(screen.tool({"/usr/bin/xdotool", "search", "--name", "下载组件"}));
        }

        // A click on the main window's bar (a stacking window manager raises the window it
        // belongs to): the rows stay.
        // The press starts the desktop's window move; the release, once the window manager
        // has taken the window, ends it.
        ASSERT_TRUE(
            screen.tool({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(main.x + 700),
                         std::to_string(main.y + 12), "mousedown", "1"}));
        if (desktop == Desktop::kOpenbox) {
            ASSERT_TRUE(ProgramRun::wait_until(
                [&] {
                    const auto active = screen.tool({"/usr/bin/xdotool", "getactivewindow"});
                    return active && *active == main_window + "\n";
                },
                30s));
            std::this_thread::sleep_for(1s);  // the window manager's turn to take the move
        }
        ASSERT_TRUE(screen.tool({"/usr/bin/xdotool", "mouseup", "1"}));
        if (x11) main = screen.geometry(main_window).value_or(main);
        for (int i = 0; i < 2; ++i) {
            if (i > 0) std::this_thread::sleep_for(1s);  // a second look, after the desktop's turn
            shot = screen.capture(prefix + "-2-bar");
            ASSERT_TRUE(shot);
            EXPECT_GE(track_pixels(*shot, main), rows_seen) << "look " << i;
        }
        if (!x11) {
            const std::string link = "magnet:?xt=urn:btih:" + std::string(40, 'c');
            auto second = start_zemlo(env, "second", {link});
            ASSERT_EQ(second->wait_exit(60s), 0) << second->stderr_text();
            EXPECT_TRUE(zemlo->wait_stderr(link, 60s)) << zemlo->stderr_text();
            ASSERT_EQ(::kill(zemlo->pid(), SIGTERM), 0);
            EXPECT_TRUE(zemlo->wait_stderr("exit: done", 60s)) << zemlo->stderr_text();
            EXPECT_EQ(zemlo->wait_exit(60s), 0) << zemlo->stderr_text();
            return;
        }

        // The list page's own minimise button minimises the main window; a second start brings
        // it back with the list.
        ASSERT_TRUE(screen.click(main.x + main.width - 69, main.y + kBodyTop + 20));
        if (desktop == Desktop::kOpenbox) {
            EXPECT_TRUE(ProgramRun::wait_until(
                [&] { return !screen.windows_of(zemlo->pid()).contains(main_window); }, 30s));
        }
        auto second = start_zemlo(env, "second");
        ASSERT_EQ(second->wait_exit(60s), 0) << second->stderr_text();
        EXPECT_TRUE(ProgramRun::wait_until(
            [&] {
                shot = screen.capture(prefix + "-3-again");
                return shot && screen.windows_of(zemlo->pid()).contains(main_window) &&
                       track_pixels(*shot, main) >= rows_seen;
            },
            60s))
            << (shot ? track_pixels(*shot, main) : -1) << "\n"
            << zemlo->stderr_text();
    }
};

TEST_F(TransferListOnScreen, WithoutAWindowManager) { walk(Desktop::kNone); }

TEST_F(TransferListOnScreen, UnderAStackingWindowManager) { walk(Desktop::kOpenbox); }

TEST_F(TransferListOnScreen, OnWaylandInWeston) { walk(Desktop::kWeston); }

}  // namespace
}  // namespace zemlo
