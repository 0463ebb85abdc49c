// The command line of zemlo-service:
//   zemlo-service --port N [--files DIR] [--data DIR] [--installation FILE] [--base-url URL]
//                 [--bt-listen HOST:PORT] [--bt-loopback] [--max-jobs N]
//                 [--max-jobs-per-user N] [--quota-bytes N] [--metadata-timeout SECONDS]
//                 [--demo-seed]
//   test options: [--test-control] [--update-answer none|offer|invalid|error]
//                 [--auto-login NAME] [--test-name-login]
// --port 0 picks a free port; the program prints the port it listens on. --base-url is the
// service's own address in the links it hands out (an http(s) URL); by default the address
// it listens on, http://127.0.0.1:PORT/. --data names the folder of the service's database,
// the users' own files and the magnet jobs' data (created private when missing); without it,
// accounts live in memory for the run, users have no files of their own and there are no
// magnet jobs.
// The BitTorrent session listens on --bt-listen (default all addresses, port 6881) with DHT,
// local peer discovery, UPnP and NAT-PMP on, or with --bt-loopback on 127.0.0.1 only with all
// of those off (tests, the demo). A magnet job that has no metadata --metadata-timeout
// seconds (default 600) after it started fails and frees its place. --demo-seed also seeds a small
// torrent on 127.0.0.1 whose magnet link the start page offers. The test options exist for
// unattended tests and are off by default; --auto-login and
// --test-name-login let anyone in without a password and are never for a real service.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zemlo::service {

// What /client/check_update answers.
enum class UpdateAnswer {
    kNone,     // {"code":0,...}: the client is current
    kOffer,    // {"code":1,"data":{"go_url":...,"notice":...}}: a newer client exists
    kInvalid,  // a text that is not JSON
    kError,    // HTTP 500 with an empty body
};

struct ServiceOptions {
    int port = -1;
    std::optional<std::filesystem::path> files_dir;  // none: the built-in generated files
    // The folder of service.db and users/<id>/files/; none: an in-memory database and no
    // per-user storage.
    std::optional<std::filesystem::path> data_dir;
    bool test_control = false;
    UpdateAnswer update_answer = UpdateAnswer::kNone;
    // Test option: a visitor of the start page without a valid login is logged in as this
    // user instead of being sent to the login page; empty: off.
    std::string auto_login;
    // Test option: the login and registration forms take a name without a password (a
    // login creates the account when new), and the cookie "user_id" alone names the user of
    // a request, as before accounts had passwords.
    bool test_name_login = false;
    // The installation file whose seal separator the signed requests use; none: the file
    // `installation` beside the program.
    std::optional<std::filesystem::path> installation;
    // The service's own address for the links it hands out, ending in "/"; empty: the
    // address it listens on (see own_base_url).
    std::string base_url;

    // HOST:PORT the BitTorrent session listens on; none: the default of bt_listen_interfaces.
    std::optional<std::string> bt_listen;
    bool bt_loopback = false;
    std::size_t max_jobs = 8;
    std::size_t max_jobs_per_user = 3;
    std::uint64_t quota_bytes = 10ull << 30;
    std::chrono::seconds metadata_timeout{600};
    bool demo_seed = false;
};

struct ParsedOptions {
    std::optional<ServiceOptions> options;
    std::string error;  // why the command line was refused, when options is empty
};

ParsedOptions parse_service_options(const std::vector<std::string>& args);

std::optional<UpdateAnswer> parse_update_answer_name(const std::string& name);

// The address the service names itself by: `options.base_url`, or http://127.0.0.1:PORT/ for
// the port it listens on.
std::string own_base_url(const ServiceOptions& options, int listen_port);

// libtorrent's listen_interfaces for the options: --bt-listen, else 127.0.0.1 on a free port
// with --bt-loopback, else every address on port 6881.
std::string bt_listen_interfaces(const ServiceOptions& options);

extern const char kServiceUsage[];

}  // namespace zemlo::service
