// The reference web application: its routes on a cpp-httplib server. Every path is also
// answered with more than one leading slash ("//download_home"), since the client joins
// "/download_home" to a base URL that ends in "/".
//
// Routes:
//   GET  /                  start page (logged in) or a redirect to /login
//   GET  /login, /reg       account pages; POST them with the form fields "name" and
//                           "password" (test_name_login: the name alone will do)
//   POST /logout            ends the session and clears the login cookies (GET: 405)
//                           The three forms are refused (403) unless a page of the service's
//                           origin sent them (form_origin.h).
//   GET  /vip               the membership page (opened in the client's popup window)
//   GET  /download_home     the transfer-list page
//   GET  /assets/<name>     the pages' scripts and style sheet
//   GET  /files/<name>      a file of the catalog; /files/gen/<bytes> a generated file of
//                           that size; /files/u/<token>/<name> a user's own file;
//                           byte ranges, ETag, Last-Modified, HEAD, the whole file's
//                           Repr-Digest (file_digests.h); always as a sandboxed download
//                           (attachment_headers in file_response.h)
//   POST /api/<name>        the signed API: user, list, echo, magnet (adds a job for the
//                           link in field "link"), jobs (the user's jobs), cancel_job
//                           (field "id")
//   POST /client/check_update, GET /client/download   the update check and its page
//   /test/...               the test-control API (only with --test-control; see
//                           test_control_access.h for who may use it)
//
// A login sets three cookies: "session" (HttpOnly), which makes the pages see the user;
// "user_id", the id the client's signed requests are sealed with; and "api_key", which ties
// a signed request to the login (the client sends only the cookies a page can read). The
// cookie "user_id" alone logs nobody in, unless the test option test_name_login is on.
//
// The handlers decide about byte ranges: the library never applies a Range header itself,
// and a GET or HEAD whose Range header the library cannot parse is routed all the same.
// POST handlers get the whole body, up to kMaxRequestBody whatever its content type.
//
// Thread-safe: handlers run on the server's pool threads; every collaborator is thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "platform/os/clock.h"
#include "service/file_catalog.h"
#include "service/file_digests.h"
#include "service/file_response.h"
#include "service/service_options.h"
#include "service/signed_api.h"
#include "service/session_store.h"
#include "service/test_control.h"
#include "service/torrent_jobs.h"
#include "service/user_files.h"
#include "service/user_registry.h"

namespace zemlo::service {

class WebApp {
  public:
    // The longest request body the service takes; a longer one is answered 413.
    static constexpr std::size_t kMaxRequestBody = 8 << 20;

    // `listen_port` is the port the service listens on. `control` is null unless test
    // control is on. All references must outlive the app.
    WebApp(const ServiceOptions& options, int listen_port, const FileCatalog& catalog,
           UserRegistry& users, SessionStore& sessions, const UserFiles& user_files, SignedApi& api,
           TestControl* control, const os::Clock& clock);

    // The magnet engine the API's magnet, jobs and cancel_job use (null: none, and the API
    // says so), and the demo seed's magnet link the start page offers (empty: none). Set
    // before install(); `jobs` must outlive the app.
    void set_magnet_jobs(TorrentJobs* jobs, std::string demo_magnet);

    // Registers every route on `server`, and the handlers that keep byte ranges and request
    // bodies to the routes.
    void install(httplib::Server& server);

  private:
    using Handler = httplib::Server::Handler;
    using BodyHandler =
        std::function<void(const httplib::Request&, const std::string& body, httplib::Response&)>;

    // A GET route, which also answers HEAD.
    void get(httplib::Server& server, const std::string& pattern, Handler handler);
    // A POST route whose handler gets the whole body read up to kMaxRequestBody.
    void post(httplib::Server& server, const std::string& pattern, BodyHandler handler);
    // Routes a GET or HEAD request the library refused with 416 before routing; false for
    // any other answer.
    bool route_refused_range(const httplib::Request& req, httplib::Response& res) const;

    void start_page(const httplib::Request& req, httplib::Response& res);
    void account_page(const httplib::Request& req, httplib::Response& res,
                      const std::string& page);
    void account_form(const std::string& body, httplib::Response& res, const std::string& page);
    // Starts a session of `user` and sets its cookies; false (with a 500 answer) when no
    // session could be stored.
    bool log_in(const User& user, httplib::Response& res);
    void logout(const httplib::Request& req, httplib::Response& res);
    // Answers 403 to a login, registration or logout form that no page of the service's
    // origin sent (form_origin.h); false when the form may go on.
    bool refuse_foreign_form(const httplib::Request& req, httplib::Response& res) const;
    void plain_page(const httplib::Request& req, httplib::Response& res, const std::string& file,
                    const std::string& page);
    void asset(const httplib::Request& req, httplib::Response& res);
    void file(const httplib::Request& req, httplib::Response& res, const CatalogFile& file);
    void signed_api(const httplib::Request& req, const std::string& body, httplib::Response& res);
    void check_update(httplib::Response& res);
    void install_test_control(httplib::Server& server);

    // The logged-in user of the request's session cookie (test_name_login: or of its cookie
    // "user_id").
    std::optional<User> current_user(const httplib::Request& req) const;
    // The user a signed request acts for: the user named by its cookie "user_id", when its
    // "api_key" or session cookie belongs to a session of that user (test_name_login: when
    // the user exists).
    std::optional<User> signed_user(const httplib::Request& req) const;
    // The JSON answer of API `name` for `user` with the opened request `body`.
    nlohmann::json api_answer(const std::string& name, const User& user,
                              const std::string& body) const;
    // The page file `file` with its configuration object (user, files, test control).
    std::string render(const std::string& file, nlohmann::json config) const;
    // The shared files, then `user`'s own.
    nlohmann::json file_list(const User& user) const;
    // The user's magnet jobs as the start page shows them; empty without an engine.
    nlohmann::json job_list(const std::string& user_id) const;
    nlohmann::json magnet_answer(const std::string& name, const User& user,
                                 const std::string& body) const;

    const ServiceOptions& options_;
    const int listen_port_;
    const std::string base_url_;  // the service's own address, ending in "/"
    const FileCatalog& catalog_;
    UserRegistry& users_;
    SessionStore& sessions_;
    const UserFiles& user_files_;
    SignedApi& api_;
    TestControl* control_;
    const os::Clock& clock_;
    std::atomic<UpdateAnswer> update_answer_;
    std::vector<std::pair<std::regex, Handler>> get_routes_;
    TorrentJobs* jobs_ = nullptr;
    std::string demo_magnet_;
    FileDigests digests_;
};

}  // namespace zemlo::service
