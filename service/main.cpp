// zemlo-service: the reference web application on 127.0.0.1. The composition root builds
// the catalog, the accounts, the signed API, (with --test-control) the test control and (with
// --jobs-dir) the magnet engine and its database once, binds the port, installs the routes
// (which need the port), serves until SIGINT, SIGTERM or SIGHUP, then stops the server, then
// the magnet engine (saving its resume data), before anything they use is destroyed.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <httplib.h>

#include "download/clock.h"
#include "platform/os/run_directory.h"
#include "service/database.h"
#include "service/file_catalog.h"
#include "service/local_seed.h"
#include "service/safe_file_name.h"
#include "service/service_options.h"
#include "service/signed_api.h"
#include "service/test_control.h"
#include "service/torrent_jobs.h"
#include "service/user_registry.h"
#include "service/web_app.h"
#include "settings/installation.h"

namespace {

// A request's time may differ this much from the service's clock.
constexpr std::int64_t kTimeTolerance = 300;
// Enough threads for the browser's connections, many signed requests at once and a
// segmented download's parallel ranges.
constexpr std::size_t kServerThreads = 128;

// STAND-IN STORAGE, to be replaced by the per-user file storage: finished magnet files move
// into <root>/users/<user id>/files/<name> (a free name), and a user's used bytes are the
// sizes of the files there.
zemlo::service::JobStorage folder_storage(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const auto files_of = [root](const std::string& user_id) {
        return root / "users" / zemlo::service::safe_file_name(user_id) / "files";
    };
    zemlo::service::JobStorage storage;
    storage.adopt = [files_of](const std::string& user_id, const fs::path& file,
                               const std::string& name) -> std::optional<std::string> {
        const fs::path folder = files_of(user_id);
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return ec.message();
        const std::string free_name = zemlo::service::unique_file_name(
            name, [&folder](const std::string& candidate) {
                std::error_code exists_error;
                return fs::exists(folder / candidate, exists_error);
            });
        fs::rename(file, folder / free_name, ec);
        if (ec == std::errc::cross_device_link) {
            ec.clear();
            if (fs::copy_file(file, folder / free_name, ec)) fs::remove(file, ec);
        }
        if (ec) return ec.message();
        return std::nullopt;
    };
    storage.used_bytes = [files_of](const std::string& user_id) {
        std::uint64_t used = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(files_of(user_id), ec)) {
            std::error_code size_error;
            const auto size = entry.file_size(size_error);
            if (!size_error) used += size;
        }
        return used;
    };
    return storage;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zemlo;
    const service::ParsedOptions parsed =
        service::parse_service_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::fprintf(stderr, "zemlo-service: %s\n%s", parsed.error.c_str(), service::kServiceUsage);
        return 2;
    }
    const service::ServiceOptions& options = *parsed.options;

    // The signals are taken by the waiting thread below, never by another thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const Installation installation = Installation::load(
        options.installation.value_or(os::run_directory() / "installation"));
    const download::SystemClock clock;
    const service::FileCatalog catalog(options.files_dir);
    service::UserRegistry users;
    service::SignedApi api(installation.seal_separator, kTimeTolerance);
    service::TestControl control;

    // The magnet engine, its database and the demo seed (only with --jobs-dir).
    std::unique_ptr<service::Database> jobs_db;
    std::unique_ptr<service::TorrentJobs> jobs;
    std::unique_ptr<service::LocalSeed> demo_seed;
    if (options.jobs_dir) {
        std::error_code ec;
        std::filesystem::create_directories(*options.jobs_dir, ec);
        auto opened = service::Database::open(*options.jobs_dir / "jobs.db");
        if (!opened.db) {
            std::fprintf(stderr, "zemlo-service: %s\n", opened.error.c_str());
            return 1;
        }
        jobs_db = std::move(opened.db);
        service::TorrentNetwork network;
        network.listen_interfaces = service::bt_listen_interfaces(options);
        network.loopback_only = options.bt_loopback;
        auto engine = service::TorrentJobs::open(
            *jobs_db, *options.jobs_dir,
            {options.max_jobs, options.max_jobs_per_user, options.quota_bytes}, network,
            folder_storage(options.jobs_dir->parent_path()));
        if (!engine.jobs) {
            std::fprintf(stderr, "zemlo-service: %s\n", engine.error.c_str());
            return 1;
        }
        jobs = std::move(engine.jobs);
        if (options.demo_seed) {
            auto seed = service::start_demo_seed(options.jobs_dir->parent_path() / "demo-seed");
            if (!seed.seed) {
                std::fprintf(stderr, "zemlo-service: demo seed: %s\n", seed.error.c_str());
                return 1;
            }
            demo_seed = std::move(seed.seed);
        }
    }

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_payload_max_length(service::WebApp::kMaxRequestBody);
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a second
    // service share a port that is already in use.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "zemlo-service: cannot listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }
    // Connections wait in the listen queue until listen_after_bind below.
    service::WebApp app(options, port, catalog, users, api,
                        options.test_control ? &control : nullptr, clock);
    app.set_magnet_jobs(jobs.get(), demo_seed ? demo_seed->magnet() : std::string());
    app.install(server);
    if (jobs) {
        std::fprintf(stderr, "zemlo-service: BitTorrent on %s%s\n",
                     service::bt_listen_interfaces(options).c_str(),
                     options.bt_loopback ? " (127.0.0.1 only, no DHT)" : "");
    }
    if (demo_seed) {
        std::fprintf(stderr, "zemlo-service: demo seed %s\n", demo_seed->magnet().c_str());
    }
    std::fprintf(stderr, "zemlo-service: listening on http://127.0.0.1:%d/%s\n", port,
                 options.test_control ? " (test control on)" : "");
    std::fflush(stderr);

    std::thread stopper([&server, &stop_signals] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        server.stop();
    });
    server.listen_after_bind();
    // Wakes the stopper when the server ended on its own; after a signal this one stays
    // pending, blocked, until the process ends.
    kill(getpid(), SIGTERM);
    stopper.join();
    // No request runs any more: the engine saves its jobs' resume data and ends.
    if (jobs) jobs->stop();
    return 0;
}
