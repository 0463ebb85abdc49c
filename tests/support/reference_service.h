// Starts the reference web service (zemlo-service) for a test: on a free port of 127.0.0.1,
// with test control on, waits until it answers, writes the `installation` file that points a
// run directory at it, and stops it when the object goes away. Also a small client of the
// service's test-control API: queue page actions, read what the pages and the service saw.
// Test-control requests carry kTestControlHeaderLine (the service refuses them without it);
// control_request sends any other one.
//
//   zemlo::test::ReferenceService service;           // or ReferenceService({.auto_login = "tester"})
//   ASSERT_TRUE(service.running()) << service.log();
//   service.write_installation(run_dir);              // base_url = service.base_url()
//   service.queue_action("start", {{"kind", "query"}, {"text", "zmlo://init_device_id/"}});
//   auto call = service.wait_for_call("videder.set_user_did", 30s);
//
// The program is ZEMLO_SERVICE_PROGRAM (set by the test's CMake target) unless one is given.
// Thread: one test thread uses an object; the HTTP helpers may run on any thread. The wait_*
// helpers sleep the calling thread: a test that runs a browser in its own process must poll
// events() while it processes its event loop instead, since the browser's requests need it.
#pragma once

#include <curl/curl.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/installation.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace zemlo::test {

struct ReferenceServiceOptions {
    bool test_control = true;
    std::optional<std::filesystem::path> files_dir{};  // none: the built-in generated files
    std::string update_answer{};  // "none", "offer", "invalid", "error"; empty: the default
    std::string auto_login{};     // log every visitor of the start page in as this user
    // The service's test option --test-name-login: a name alone logs in, and the cookie
    // "user_id" alone names the user; off: logins need a password and a session.
    bool name_login = true;
    std::optional<std::filesystem::path> data_dir{};  // --data; none: accounts in memory
    std::vector<std::string> extra_args{};
    std::filesystem::path program{};  // empty: ZEMLO_SERVICE_PROGRAM
    std::chrono::milliseconds start_limit{30000};
};

// The header line every test-control request needs.
inline constexpr char kTestControlHeaderLine[] = "X-Zemlo-Test-Control: 1";

struct ServiceReply {
    long status = 0;  // 0 when no answer came
    std::string body;
    std::string headers;  // the header lines as received
};

// One HTTP exchange with a server on 127.0.0.1; `method` "GET", "HEAD" or "POST".
// The configuration object a page of the service carries (window.zemloPage), parsed; null
// when the page has none.
inline nlohmann::json page_config(const std::string& html) {
    const std::string marker = "window.zemloPage = ";
    const std::size_t at = html.find(marker);
    if (at == std::string::npos) return {};
    const std::size_t end = html.find(";</script>", at);
    return nlohmann::json::parse(html.substr(at + marker.size(), end - at - marker.size()),
                                 nullptr, false);
}

inline ServiceReply service_request(const std::string& url, const std::string& method = "GET",
                                    const std::string& body = {},
                                    const std::vector<std::string>& headers = {}) {
    ServiceReply reply;
    CURL* curl = curl_easy_init();
    if (!curl) return reply;
    curl_slist* list = nullptr;
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    const auto sink = +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    };
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, sink);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

class ReferenceService {
  public:
    explicit ReferenceService(ReferenceServiceOptions options = {}) {
        std::filesystem::path program = options.program;
#ifdef ZEMLO_SERVICE_PROGRAM
        if (program.empty()) program = ZEMLO_SERVICE_PROGRAM;
#endif
        std::vector<std::string> args = {"--port", "0"};
        if (options.test_control) args.push_back("--test-control");
        if (options.files_dir) args.insert(args.end(), {"--files", options.files_dir->string()});
        if (!options.update_answer.empty()) {
            args.insert(args.end(), {"--update-answer", options.update_answer});
        }
        if (!options.auto_login.empty()) {
            args.insert(args.end(), {"--auto-login", options.auto_login});
        }
        if (options.name_login) args.push_back("--test-name-login");
        if (options.data_dir) args.insert(args.end(), {"--data", options.data_dir->string()});
        args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
        run_ = std::make_unique<ProgramRun>(program, args, dir_ / "service.log");

        const std::regex listening(R"(listening on http://127\.0\.0\.1:([0-9]+)/)");
        ProgramRun::wait_until(
            [&] {
                std::smatch match;
                const std::string text = log();
                if (std::regex_search(text, match, listening)) port_ = std::stoi(match[1]);
                return port_ > 0 || run_->wait_exit(std::chrono::milliseconds(20)).has_value();
            },
            options.start_limit);
        if (port_ > 0) {
            ProgramRun::wait_until([&] { return service_request(url("favicon.ico")).status != 0; },
                                   options.start_limit);
        }
    }
    ~ReferenceService() { stop(); }
    ReferenceService(const ReferenceService&) = delete;
    ReferenceService& operator=(const ReferenceService&) = delete;

    // True once the service answered and while its process lives.
    bool running() const {
        return port_ > 0 && !run_->wait_exit(std::chrono::milliseconds(20)).has_value();
    }
    int port() const { return port_; }
    pid_t pid() const { return run_->pid(); }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // `path` (with or without a leading "/") under the base URL.
    std::string url(std::string_view path) const {
        if (path.starts_with('/')) path.remove_prefix(1);
        return base_url() + std::string(path);
    }
    // The header a page of the service sends with its forms: the service takes its login,
    // registration and logout forms only with it.
    std::string origin_header() const {
        return "Origin: http://127.0.0.1:" + std::to_string(port_);
    }
    // What the service wrote to its standard error.
    std::string log() const { return read_file(dir_ / "service.log"); }

    // Asks the service to end (SIGTERM) and waits for it; the exit code, if it ended.
    std::optional<int> stop() {
        if (!run_) return std::nullopt;
        if (const auto code = run_->wait_exit(std::chrono::milliseconds(20))) return code;
        ::kill(run_->pid(), SIGTERM);
        return run_->wait_exit(std::chrono::seconds(10));
    }

    // Ends the service at once, as a crash or a pulled cable would: the answers under way are
    // cut off (a stop lets them finish).
    void kill() {
        if (!run_ || run_->wait_exit(std::chrono::milliseconds(20))) return;
        ::kill(run_->pid(), SIGKILL);
        run_->wait_exit(std::chrono::seconds(10));
    }

    // Writes `run_dir`/installation: the service's base URL and the build's seal separator
    // and device key, which the service uses too.
    void write_installation(const std::filesystem::path& run_dir) const {
        const Installation defaults = Installation::defaults();
        char separator[9];
        std::snprintf(separator, sizeof separator, "%02x%02x%02x%02x", defaults.seal_separator[0],
                      defaults.seal_separator[1], defaults.seal_separator[2],
                      defaults.seal_separator[3]);
        write_file(run_dir / "installation",
                   "[service]\nbase_url=" + base_url() + "\nseal_separator=" + separator +
                       "\n[device]\nkey=" + defaults.device_key + "\n");
    }

    // A test-control request: `path` under the base URL with the test-control header added to
    // `headers`.
    ServiceReply control_request(std::string_view path, const std::string& method = "GET",
                                 const std::string& body = {},
                                 std::vector<std::string> headers = {}) const {
        headers.emplace_back(kTestControlHeaderLine);
        return service_request(url(path), method, body, headers);
    }

    // Test control. Page names: "start", "login", "reg", "logout", "vip", "download_home",
    // "client_download". Action kinds: query {text}, open {url}, link {url}, navigate {url},
    // frame {url}, call {function, args}, ajax {path, body}, script {code}.
    // Returns the action's id (0 when the service refused it).
    std::int64_t queue_action(const std::string& page, const nlohmann::json& action) const {
        const ServiceReply reply =
            control_request("test/actions?page=" + page, "POST", action.dump());
        if (reply.status != 200) return 0;
        return nlohmann::json::parse(reply.body, nullptr, false).value("id", std::int64_t{0});
    }

    // The events of a log with a number above `after`: "calls" (every call the client made
    // into a page: {function, args, page, url, seq}), "actions" (actions carried out:
    // {id, kind, done, error} and commands the pages raised: {raised}), "pages" (page loads:
    // {page, url, top, query}), "ajax" (signed requests: {api, accepted, reason, user_id,
    // time, nonce, body, user_agent}), "files" (file requests: {method, path, range,
    // if_range, cookie, status}).
    nlohmann::json events(const std::string& log, std::int64_t after = 0) const {
        const ServiceReply reply =
            control_request("test/" + log + "?after=" + std::to_string(after));
        auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
        return parsed.is_array() ? parsed : nlohmann::json::array();
    }

    // Waits until `log` holds an event with a number above `after` for which `match` is true.
    std::optional<nlohmann::json> wait_for_event(
        const std::string& log, const std::function<bool(const nlohmann::json&)>& match,
        std::chrono::milliseconds limit, std::int64_t after = 0) const {
        std::optional<nlohmann::json> found;
        ProgramRun::wait_until(
            [&] {
                for (const auto& event : events(log, after)) {
                    if (match(event)) {
                        found = event;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    // Waits for a call of the page function `function` ("videder.set_user_did").
    std::optional<nlohmann::json> wait_for_call(const std::string& function,
                                                std::chrono::milliseconds limit,
                                                std::int64_t after = 0) const {
        return wait_for_event(
            "calls", [&](const nlohmann::json& e) { return e.value("function", "") == function; },
            limit, after);
    }

    // Waits for a call of `function` whose first arguments are `leading` ("download_home.
    // set_status" with {"1000000001", "3"}).
    std::optional<nlohmann::json> wait_for_call(const std::string& function,
                                                const std::vector<std::string>& leading,
                                                std::chrono::milliseconds limit,
                                                std::int64_t after = 0) const {
        return wait_for_event(
            "calls",
            [&](const nlohmann::json& e) {
                if (e.value("function", "") != function) return false;
                const nlohmann::json& args = e["args"];
                if (!args.is_array() || args.size() < leading.size()) return false;
                for (std::size_t i = 0; i < leading.size(); ++i) {
                    if (args[i] != leading[i]) return false;
                }
                return true;
            },
            limit, after);
    }

    // Waits until the page `page` has loaded (as the top page) and reported it.
    bool wait_for_page(const std::string& page, std::chrono::milliseconds limit,
                       std::int64_t after = 0) const {
        return wait_for_event(
                   "pages",
                   [&](const nlohmann::json& e) {
                       return e.value("page", "") == page && e.value("top", false);
                   },
                   limit, after)
            .has_value();
    }

    // The number of the newest event in `log` (0 when there is none), for `after`.
    std::int64_t last_event(const std::string& log) const {
        const nlohmann::json all = events(log);
        return all.empty() ? 0 : all.back().value("seq", std::int64_t{0});
    }

    // Forgets every recorded event and queued action.
    void clear() const { control_request("test/clear", "POST"); }

  private:
    TempDir dir_;
    std::unique_ptr<ProgramRun> run_;
    int port_ = 0;
};

}  // namespace zemlo::test
