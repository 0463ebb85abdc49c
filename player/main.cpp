// The media player program: `player` decodes the hexadecimal play request and opens the
// location with mpv when installed, otherwise with xdg-open, and exits with the viewer's
// status. Exit status 2: the request is missing or malformed, or the location is neither an
// http(s) URL nor an existing local file; 1: no viewer could be started.
//
// The request (name, location and cookie, hex-encoded) is read from the standard input, where
// Zemlo hands it over through a pipe; `player <hex>` with the request as its one argument is
// still accepted from callers that use it, though the cookie is then on its command line.
// What this program passes on keeps the cookie off every command line: mpv reads it from an
// options file of mode 0600, removed when mpv has ended. A SIGTERM, SIGINT or SIGHUP is passed
// on to the viewer, so the file is removed then too. The `play` settings come from the user's
// `config`, wherever the layout of the installation puts it (settings/file_locations.h).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <iostream>
#include <string>
#include <variant>

#include "platform/os/atomic_file.h"
#include "platform/os/file_io.h"
#include "platform/os/process_spawn.h"
#include "platform/os/run_directory.h"
#include "player/player_argument.h"
#include "player/viewer_command.h"
#include "settings/file_locations.h"

namespace {

std::atomic<pid_t> g_viewer{0};
std::atomic<int> g_signal{0};

void pass_signal_on(int signal) {
    g_signal.store(signal);
    const pid_t viewer = g_viewer.load();
    if (viewer > 0) ::kill(viewer, signal);
}

void handle_end_signals() {
    struct sigaction action {};
    action.sa_handler = pass_signal_on;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// The folder for the options file: the user's runtime folder (private to the user) when
// there is one, else the temporary folder.
std::filesystem::path options_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (runtime && std::filesystem::path(runtime).is_absolute() &&
        std::filesystem::is_directory(runtime, ec)) {
        return runtime;
    }
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec || !folder.is_absolute()) folder = "/tmp";
    return folder;
}

// Writes `text` to a new file of mode 0600; its path, or "" when it could not be written.
std::filesystem::path write_options_file(const std::string& text) {
    std::string name;
    const int fd =
        zemlo::os::create_temporary_file(options_folder() / "zemlo-player-options", 0600, &name);
    if (fd < 0) return {};
    const bool ok = zemlo::os::write_all(fd, text);
    if (::close(fd) != 0 || !ok) {
        ::unlink(name.c_str());
        return {};
    }
    return name;
}

// The longest request read from the standard input.
constexpr std::size_t kMaxRequestBytes = 16 * 1024 * 1024;

// The standard input to its end, without the line break a writer may end it with; nullopt
// when it cannot be read or is longer than kMaxRequestBytes.
std::optional<std::string> read_request() {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxRequestBytes) return std::nullopt;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zemlo;
    if (argc > 2) {
        std::cerr << "player: expects the hexadecimal play request on its standard input or as "
                     "its one argument\n";
        return 2;
    }
    std::optional<std::string> argument;
    if (argc == 2) {
        argument = argv[1];
    } else {
        argument = read_request();
    }
    if (!argument) {
        std::cerr << "player: could not read the play request from the standard input\n";
        return 2;
    }
    auto decoded = player::decode_player_argument(*argument);
    if (const auto* error = std::get_if<player::ArgumentError>(&decoded)) {
        std::cerr << player::describe(*error) << "\n";
        return 2;
    }
    const auto& request = std::get<player::PlayRequest>(decoded);
    player::PlayPreferences preferences =
        player::read_play_preferences(FileLocations::for_program(os::run_directory()).config);
    const char* path = std::getenv("PATH");
    std::string_view search_path = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::filesystem::path mpv = player::find_program("mpv", search_path);
    std::filesystem::path xdg_open = player::find_program("xdg-open", search_path);
    if (mpv.empty() && xdg_open.empty()) {
        std::cerr << "player: neither mpv nor xdg-open is installed\n";
        return 1;
    }
    std::optional<player::ViewerCommand> command =
        player::viewer_command(request, preferences, mpv, xdg_open);
    if (!command) {
        std::cerr << player::kRefusedLocationMessage << "\n";
        return 2;
    }
    std::filesystem::path options_file;
    if (!command->private_options.empty()) {
        options_file = write_options_file(command->private_options);
        if (options_file.empty()) {
            std::cerr << "player: could not write the viewer's options file\n";
            return 1;
        }
        command->args = player::with_options_file(std::move(command->args), options_file);
    }
    handle_end_signals();
    std::optional<pid_t> pid = os::start_program(command->program, command->args);
    int status = 1;
    if (pid) {
        g_viewer.store(*pid);
        // A signal that came while the viewer was starting is passed on now.
        if (const int signal = g_signal.load(); signal != 0) ::kill(*pid, signal);
        status = os::wait_for_exit(*pid);
        if (status < 0) status = 1;
    } else {
        std::cerr << "player: could not start " << command->program.string() << "\n";
    }
    if (!options_file.empty()) ::unlink(options_file.c_str());
    return status;
}
