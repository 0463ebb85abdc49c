// zemlo-service: the reference web application on 127.0.0.1. The composition root opens the
// database (in the data folder, or in memory without one), builds the catalog, the accounts,
// the users' files, the signed API, (with --test-control) the test control and (with --data)
// the magnet engine once, binds the port, installs the routes (which need the port), serves
// until SIGINT, SIGTERM or SIGHUP, then stops the server, then the magnet engine (saving its
// resume data), before anything they use is destroyed.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <httplib.h>

#include "platform/os/clock.h"
#include "platform/os/run_directory.h"
#include "service/database.h"
#include "service/file_catalog.h"
#include "service/local_seed.h"
#include "service/service_options.h"
#include "service/service_schema.h"
#include "service/session_store.h"
#include "service/signed_api.h"
#include "service/test_control.h"
#include "service/torrent_jobs.h"
#include "service/user_files.h"
#include "service/user_registry.h"
#include "service/web_app.h"
#include "settings/installation.h"

namespace {

// A request's time may differ this much from the service's clock.
constexpr std::int64_t kTimeTolerance = 300;
// Enough threads for the browser's connections, many signed requests at once and a
// segmented download's parallel ranges.
constexpr std::size_t kServerThreads = 128;

// Opens the service's database: DIR/service.db in the data folder (the folder created
// private when missing), or one in memory; null with the reason written to the log.
std::unique_ptr<zemlo::service::Database> open_database(
    const std::optional<std::filesystem::path>& data_dir) {
    using zemlo::service::Database;
    Database::Opened opened;
    if (data_dir) {
        if (::mkdir(data_dir->c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "zemlo-service: cannot make the data folder %s: %s\n",
                         data_dir->c_str(), std::strerror(errno));
            return nullptr;
        }
        opened = Database::open(*data_dir / "service.db");
    } else {
        opened = Database::open_in_memory();
    }
    if (!opened.db) {
        std::fprintf(stderr, "zemlo-service: cannot open the database: %s\n", opened.error.c_str());
        return nullptr;
    }
    if (const std::string error = zemlo::service::prepare_schema(*opened.db); !error.empty()) {
        std::fprintf(stderr, "zemlo-service: %s\n", error.c_str());
        return nullptr;
    }
    return std::move(opened.db);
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

    const Installation installation =
        Installation::load(options.installation.value_or(os::run_directory() / "installation"));
    const os::SystemClock clock;
    const std::unique_ptr<service::Database> db = open_database(options.data_dir);
    if (!db) return 1;
    const service::FileCatalog catalog(options.files_dir);
    service::UserRegistry users(*db);
    service::SessionStore sessions(*db);
    // Not const: adopt() takes finished downloads into it.
    service::UserFiles user_files(
        *db, options.data_dir ? std::optional(*options.data_dir / "users") : std::nullopt);
    service::SignedApi api(installation.seal_separator, kTimeTolerance);
    service::TestControl control;

    // The magnet engine and the demo seed (only with a data folder). Finished files go into
    // the users' own storage.
    std::unique_ptr<service::TorrentJobs> jobs;
    std::unique_ptr<service::LocalSeed> demo_seed;
    if (options.data_dir) {
        service::TorrentNetwork network;
        network.listen_interfaces = service::bt_listen_interfaces(options);
        network.loopback_only = options.bt_loopback;
        service::JobStorage storage;
        storage.adopt =
            [&user_files](
                const std::string& user_id,
                const std::vector<service::IncomingFile>& files) -> std::optional<std::string> {
            if (user_files.adopt_all(user_id, files)) return std::nullopt;
            return std::string("存储失败（原因见服务的日志）");
        };
        storage.used_bytes = [&user_files](const std::string& user_id) {
            return user_files.used_bytes(user_id);
        };
        auto engine = service::TorrentJobs::open(*db, *options.data_dir / "jobs",
                                                 {.max_jobs = options.max_jobs,
                                                  .max_jobs_per_user = options.max_jobs_per_user,
                                                  .quota_bytes = options.quota_bytes,
                                                  .metadata_timeout = options.metadata_timeout},
                                                 network, std::move(storage));
        if (!engine.jobs) {
            std::fprintf(stderr, "zemlo-service: %s\n", engine.error.c_str());
            return 1;
        }
        jobs = std::move(engine.jobs);
        if (options.demo_seed) {
            auto seed = service::start_demo_seed(*options.data_dir / "demo-seed");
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
    service::WebApp app(options, port, catalog, users, sessions, user_files, api,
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
