/*
 * Answers the service's HTTP requests: pages, account forms, file downloads, the signed API and,
 * when there is a control object, the test routes. install() registers the handlers through get()
 * and post(), which must happen before requests are served, since get() also fills a route list
 * that route_refused_range() reads without a lock. log_in() sets the cookies from which
 * current_user() and signed_user() later find the user. The download routes end in file(), and
 * both the signed and the plain test API take their answers from api_answer().
 */
#include "service/web_app.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "bridge/ajax_proxy.h"
#include "platform/os/byte_encoding.h"
#include "platform/os/clock.h"
#include "platform/os/number_text.h"
#include "platform/os/utf8_text.h"
#include "service/file_response.h"
#include "service/form_origin.h"
#include "service/page_assets.h"
#include "service/test_control_access.h"

namespace zemlo::service {
namespace {

using httplib::Request;
using httplib::Response;

// The most that one read of a file answer holds in memory; longer answers are sent in several such
// pieces.
constexpr std::size_t kChunk = 256 * 1024;
// 30 * 24 * 3600 = 2592000 seconds.
constexpr const char kLoginCookieAge[] = "2592000";  // 30 days, as long as a session
// Read by current_user() and logout(); log_in() sets it HttpOnly, so page scripts cannot see it.
constexpr const char kSessionCookie[] = "session";
// Read by signed_user() when the request has no usable session; unlike the session cookie it is
// not HttpOnly.
constexpr const char kApiKeyCookie[] = "api_key";
// render() puts the page's configuration in place of the first such marker. Being a script
// comment, it leaves the script valid where it is not replaced.
constexpr std::string_view kConfigMarker = "/*ZEMLO_PAGE_CONFIG*/";
constexpr const char kHtml[] = "text/html; charset=utf-8";
constexpr const char kJson[] = "application/json; charset=utf-8";

// The route pattern of `path` (given without its leading slash): one or more slashes, then
// the path.
std::string route(std::string_view path) { return "/+" + std::string(path); }

// A JSON text safe inside a <script> element: no "<" (so no "</script>" or "<!--") and no
// raw U+2028/U+2029 (ensure_ascii writes every non-ASCII character as \uXXXX).
std::string script_json(const nlohmann::json& value) {
    // The replace handler writes a replacement character for bytes that are not UTF-8, where the
    // default handler would throw.
    const std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out;
}

// Endings are compared exactly, so "a.mp4" is video/mp4 while "a.MP4" gets the general binary type
// at the end.
const char* content_type_of(std::string_view name) {
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".html")) return kHtml;
    if (name.ends_with(".txt")) return "text/plain; charset=utf-8";
    if (name.ends_with(".wav")) return "audio/wav";
    if (name.ends_with(".mp4")) return "video/mp4";
    return "application/octet-stream";
}

// The time given to the session store; signed_api() takes the time for its request check from
// clock_ instead.
std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The value of the cookie `name` in a Cookie header ("a=1; b=2"); empty when there is none.
std::string cookie_value(std::string_view header, std::string_view name) {
    // Cuts the header at each semicolon. For "b" in "a=1; b=2" the first pair "a=1" does not
    // match, the next starts at index 4 as " b=2", loses its leading space and gives "2".
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string_view::npos) end = header.size();
        std::string_view pair = header.substr(start, end - start);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const std::size_t eq = pair.find('=');
        // The whole name must match, so "xsession=1" is no "session" cookie. When a name occurs
        // twice the first one wins.
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
            // Only the first equals sign separates name and value; later ones belong to the value.
            std::string_view value = pair.substr(eq + 1);
            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
            return std::string(value);
        }
        // After the last pair this is past the end of the header, which ends the loop.
        start = end + 1;
    }
    return {};
}

// The message of the account page for a refused registration or login.
const char* refusal_text(AccountRefusal refusal) {
    // There is no default case, so compilers that check enum switches can point out a new refusal
    // that has no text yet.
    switch (refusal) {
        case AccountRefusal::kUnusableName:
            return "请输入 1 到 32 个字的用户名";
        case AccountRefusal::kNameTaken:
            return "这个用户名已被注册";
        case AccountRefusal::kShortPassword:
            // The limits are written out in these texts; a change of kMinPasswordBytes,
            // kMaxPasswordBytes or the name limit has to be repeated here.
            return "密码太短：至少需要 8 个字符";
        case AccountRefusal::kLongPassword:
            return "密码太长：最多 256 个字符";
        case AccountRefusal::kWrongLogin:
            return "用户名或密码错误";
        case AccountRefusal::kFailed:
            break;
    }
    return "服务暂时出错，请稍后再试";
}

// Runs `run` for a request that may use the test-control API (test_control_access.h), else
// answers 403; a body that is not the JSON expected is answered 400.
template <class Run>
void under_test_control(const Request& req, Response& res, int listen_port, Run&& run) {
    // The check comes before `run`, so a refused request neither has its JSON parsed nor changes
    // any test state.
    if (!test_control_allowed(req.remote_addr, req.get_header_value("Host"),
                              req.get_header_value(kTestControlHeader), listen_port)) {
        res.status = 403;
        return;
    }
    try {
        // Called before this function returns, so callers may capture their locals by reference.
        run();
    } catch (const nlohmann::json::exception& e) {
        res.status = 400;
        res.set_content(e.what(), "text/plain");
    }
}

// The whole parameter must be a number: "12" gives 12, while "12x", a number too large for 64 bits
// and a missing parameter (an empty text) all give the fallback. A negative number is accepted, so
// callers must bound the result themselves.
std::int64_t query_number(const Request& req, const char* name, std::int64_t fallback) {
    const std::string text = req.get_param_value(name);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : fallback;
}

// A job as the start page shows it.
nlohmann::json job_json(const JobView& view) {
    // What is stored about the job comes from the record; progress, rate and peers come from the
    // view around it.
    const JobRecord& job = view.record;
    // "active" and "finished" are worked out here, so the page need not know which state names
    // mean what.
    return {{"id", job.id},
            {"name", job.name},
            {"state", job_state_text(job.state)},
            {"active", job_is_active(job.state)},
            {"finished", job.state == JobState::kFinished},
            {"progress", view.progress},
            {"size", job.total_bytes},
            {"speed", view.download_rate},
            {"speedText", os::size_text(view.download_rate) + "/s"},
            {"peers", view.peers},
            {"error", job.error}};
}

}  // namespace

// base_url_ is worked out once from the options and the port; the form origin check and the update
// answer both use it.
WebApp::WebApp(const ServiceOptions& options, int listen_port, const FileCatalog& catalog,
               UserRegistry& users, SessionStore& sessions, const UserFiles& user_files,
               SignedApi& api, TestControl* control, const os::Clock& clock)
    : options_(options),
      listen_port_(listen_port),
      base_url_(own_base_url(options, listen_port)),
      catalog_(catalog),
      users_(users),
      sessions_(sessions),
      user_files_(user_files),
      api_(api),
      control_(control),
      clock_(clock),
      update_answer_(options.update_answer) {
    // Creates the account when it is new. The result can be dropped because start_page() asks
    // again for a visitor without a user.
    if (!options_.auto_login.empty()) users_.log_in_by_name(options_.auto_login);
}

// A null `jobs` leaves magnet downloads off: job_list() is then empty and magnet_answer() refuses.
// The members are written without a lock, so call this before requests are served.
void WebApp::set_magnet_jobs(TorrentJobs* jobs, std::string demo_magnet) {
    jobs_ = jobs;
    demo_magnet_ = std::move(demo_magnet);
}

// The session cookie decides first. When its token is unknown to the store, or absent, the plain
// "user_id" cookie counts, but only under the test option.
std::optional<User> WebApp::current_user(const Request& req) const {
    const std::string cookies = req.get_header_value("Cookie");
    const std::string token = cookie_value(cookies, kSessionCookie);
    if (!token.empty()) {
        // A token that names a user settles the matter, even when that account is not found: the
        // "user_id" cookie is not tried after it.
        if (const auto id = sessions_.user_of_token(token, now_seconds())) return users_.find(*id);
    }
    // Anybody can write a "user_id" cookie, so outside the test option it proves nothing by
    // itself.
    if (!options_.test_name_login) return std::nullopt;
    const std::string id = bridge::user_id_from_cookie(cookies);
    if (id.empty()) return std::nullopt;
    return users_.find(id);
}

// The "user_id" cookie says who the request claims to be; the session, or else the API key, must
// lead to the same account.
std::optional<User> WebApp::signed_user(const Request& req) const {
    const std::string cookies = req.get_header_value("Cookie");
    const std::string id = bridge::user_id_from_cookie(cookies);
    if (id.empty()) return std::nullopt;
    std::optional<User> user = current_user(req);
    // The API key is tried only when no user was found above, so a request that carries the key
    // but no session cookie can still be answered.
    if (!user) {
        const std::string key = cookie_value(cookies, kApiKeyCookie);
        if (const auto owner = sessions_.user_of_api_key(key, now_seconds())) {
            user = users_.find(*owner);
        }
    }
    // A session of user 10000001 sent with "user_id" 10000002 is refused here rather than answered
    // for either of them.
    if (!user || user->id != id) return std::nullopt;
    return user;
}

// The catalog's files come first and are the same for every user; the user's own stored files
// follow. Their addresses contain the download tokens, so the result must go only to `user`.
nlohmann::json WebApp::file_list(const User& user) const {
    nlohmann::json files = nlohmann::json::array();
    for (const CatalogFile& file : catalog_.list()) {
        // The name is percent-encoded because it becomes one path component of an address that
        // install() routes.
        files.push_back({{"name", file.name},
                         {"size", file.size},
                         {"media", file.media},
                         {"url", "/files/" + percent_encode(file.name)}});
    }
    for (const StoredFile& file : user_files_.list(user.id)) {
        // The address has the form of the files/u route, which wants both the token and the name.
        files.push_back({{"name", file.name},
                         {"size", file.size},
                         {"media", is_media_name(file.name)},
                         {"url", "/files/u/" + file.token + "/" + percent_encode(file.name)}});
    }
    return files;
}

// On failure the whole error page is already written and the caller must return without touching
// `res`. On success only the cookies are set, and the caller still writes the page or the
// redirect.
bool WebApp::log_in(const User& user, Response& res) {
    const auto session = sessions_.start(user.id, now_seconds());
    if (!session) {
        res.status = 500;
        res.set_header("Cache-Control", "no-store");
        res.set_content(render("account.html", {{"page", "login"},
                                                {"error", refusal_text(AccountRefusal::kFailed)}}),
                        kHtml);
        return false;
    }
    const std::string lasting = std::string("; Path=/; Max-Age=") + kLoginCookieAge;
    // "user_id" first: the client and the tests read it as the first cookie of the page.
    res.set_header("Set-Cookie", "user_id=" + user.id + lasting + "; SameSite=Lax");
    // The parentheses join "=" to the std::string first; two character arrays cannot be added to
    // each other.
    res.set_header("Set-Cookie",
                   kSessionCookie + ("=" + session->token) + lasting + "; HttpOnly; SameSite=Lax");
    res.set_header("Set-Cookie", kApiKeyCookie + ("=" + session->api_key) + lasting +
                                     "; SameSite=Lax");
    return true;
}

// `config` is taken by value because a member is added to it. A page file that does not exist
// gives an empty page, and one without the marker is returned unchanged.
std::string WebApp::render(const std::string& file, nlohmann::json config) const {
    config["testControl"] = control_ != nullptr;
    std::string page(page_asset(file).value_or(""));
    const std::size_t at = page.find(kConfigMarker);
    if (at != std::string::npos) {
        // For the login page the marker becomes a statement like window.zemloPage =
        // {"page":"login","testControl":false}; which the page's scripts can read.
        page.replace(at, kConfigMarker.size(), "window.zemloPage = " + script_json(config) + ";");
    }
    return page;
}

void WebApp::start_page(const Request& req, Response& res) {
    std::optional<User> user = current_user(req);
    // With the automatic login a visitor without a user gets a new session and, in the same
    // answer, the start page. If that session cannot be started, log_in() has already answered.
    if (!user && !options_.auto_login.empty()) {
        user = users_.log_in_by_name(options_.auto_login);
        if (user && !log_in(*user, res)) return;
    }
    // Also reached when the automatic login found no account.
    if (!user) {
        res.set_redirect("/login");
        return;
    }
    // The page lists the user's files with their tokens, so no cache may keep it.
    res.set_header("Cache-Control", "no-store");
    res.set_content(render("start.html", {{"page", "start"},
                                          {"user", {{"id", user->id}, {"name", user->name}}},
                                          {"files", file_list(*user)},
                                          {"magnetJobs", jobs_ != nullptr},
                                          {"jobs", job_list(user->id)},
                                          {"demoMagnet", demo_magnet_}}),
                    kHtml);
}

// `page` is "login" or "reg"; both forms live in account.html, which tells them apart by this
// value.
void WebApp::account_page(const Request&, Response& res, const std::string& page) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(render("account.html", {{"page", page}}), kHtml);
}

void WebApp::account_form(const std::string& body, Response& res, const std::string& page) {
    const std::string name = form_field(body, "name");
    const std::string password = form_field(body, "password");
    AccountResult result;
    // Only an empty password takes this path; with a password the normal rules apply even under
    // the test option.
    if (options_.test_name_login && password.empty()) {
        // The test option: the name alone logs in (or registers).
        result.user = page == "reg" ? users_.register_by_name(name) : users_.log_in_by_name(name);
        // The by-name calls return no reason, so one is derived from the name and the page. It is
        // read only when no user came back.
        result.refusal = !usable_account_name(name) ? AccountRefusal::kUnusableName
                         : page == "reg"            ? AccountRefusal::kNameTaken
                                                    : AccountRefusal::kFailed;
    } else {
        result = page == "reg" ? users_.register_user(name, password)
                               : users_.log_in(name, password);
    }
    if (!result.user) {
        res.set_header("Cache-Control", "no-store");
        // The name goes back to the page so the form can be filled again, but as an empty text
        // when it is not UTF-8. The password is never sent back.
        res.set_content(render("account.html",
                               {{"page", page},
                                {"name", os::is_valid_utf8(name) ? name : ""},
                                {"error", refusal_text(result.refusal)}}),
                        kHtml);
        return;
    }
    if (!log_in(*result.user, res)) return;
    // The redirect makes the browser fetch the start page anew, so reloading it does not post the
    // form again.
    res.set_redirect("/");
}

// Ends the session in the store first, then lets the browser's cookies expire. A request without a
// session cookie gets the same page.
void WebApp::logout(const Request& req, Response& res) {
    const std::string token = cookie_value(req.get_header_value("Cookie"), kSessionCookie);
    if (!token.empty()) sessions_.end(token);
    // Max-Age=0 deletes a cookie, but only the one with the same name and path, so Path=/ here
    // must stay equal to the path log_in() uses.
    res.set_header("Set-Cookie", "user_id=; Path=/; Max-Age=0; SameSite=Lax");
    res.set_header("Set-Cookie",
                   kSessionCookie + std::string("=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax"));
    res.set_header("Set-Cookie", kApiKeyCookie + std::string("=; Path=/; Max-Age=0; SameSite=Lax"));
    res.set_header("Cache-Control", "no-store");
    res.set_content(render("account.html", {{"page", "logout"}}), kHtml);
}

// True means the request was refused and answered, and the caller must stop.
bool WebApp::refuse_foreign_form(const Request& req, Response& res) const {
    const std::string origin = req.get_header_value("Origin");
    const std::string referer = req.get_header_value("Referer");
    // Tells a header that is missing (nullopt) from one that is present but empty. The views point
    // into the two strings above, which therefore must outlive the check.
    const auto present = [&req](const char* name, const std::string& value) {
        return req.has_header(name) ? std::optional<std::string_view>(value) : std::nullopt;
    };
    if (form_from_service_origin(present("Origin", origin), present("Referer", referer),
                                 base_url_)) {
        return false;
    }
    res.status = 403;
    res.set_header("Cache-Control", "no-store");
    res.set_content("这个表单不是从本服务的页面提交的", "text/plain; charset=utf-8");
    return true;
}

// Works with or without a login: "user" is in the configuration only when one was found. `page` is
// separate from `file` because vip.html serves two routes.
void WebApp::plain_page(const Request& req, Response& res, const std::string& file,
                        const std::string& page) {
    nlohmann::json config = {{"page", page}};
    if (const auto user = current_user(req)) {
        config["user"] = {{"id", user->id}, {"name", user->name}};
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(render(file, config), kHtml);
}

void WebApp::asset(const Request& req, Response& res) {
    const std::string name = req.matches[1];
    const auto content = page_asset(name);
    // The .html assets are templates whose marker render() must fill, so they are not handed out
    // raw.
    if (!content || name.ends_with(".html")) {
        res.status = 404;
        return;
    }
    res.set_content(std::string(*content), content_type_of(name));
}

// Every download ends here, whether the file is from the catalog, generated or a user's own. The
// answer's status and range are settled first, from the headers, size, ETag and time; content is
// streamed last.
void WebApp::file(const Request& req, Response& res, const CatalogFile& file) {
    FileRequestHeaders headers;
    // A header that was not sent gives an empty text.
    headers.range = req.get_header_value("Range");
    headers.if_range = req.get_header_value("If-Range");
    headers.if_none_match = req.get_header_value("If-None-Match");
    headers.if_modified_since = req.get_header_value("If-Modified-Since");
    const FileAnswer answer = answer_file_request(headers, file.size, file.etag, file.modified);

    // Recorded before any content is sent, so a download that breaks off later is in the log too.
    if (control_) {
        control_->record("files", {{"method", req.method},
                                   {"path", req.path},
                                   {"range", headers.range},
                                   {"if_range", headers.if_range},
                                   {"cookie", req.get_header_value("Cookie")},
                                   {"user_agent", req.get_header_value("User-Agent")},
                                   {"status", answer.status}});
    }
    res.status = answer.status;
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("ETag", file.etag);
    res.set_header("Last-Modified", http_date(file.modified));
    if (!answer.content_range.empty()) res.set_header("Content-Range", answer.content_range);
    // A stored file never becomes a document of the service's origin (file_response.h).
    for (const auto& [name, value] : attachment_headers(file.name)) res.set_header(name, value);
    // Other statuses carry no file content, so the digest is not looked up for them.
    if (answer.status == 200 || answer.status == 206) {
        // The whole file's digest, on ranged answers too.
        if (const auto digest = digests_.repr_digest(file)) res.set_header("Repr-Digest", *digest);
    }
    // There is nothing to stream in these cases. A 304 has no body, so it gets no content type
    // either.
    if (answer.status == 304 || answer.status == 416 || answer.length == 0) {
        if (answer.status != 304) res.set_content("", content_type_of(file.name));
        return;
    }
    // The library calls the provider after this function has returned, when `file` may be gone, so
    // the reader and the offset are copied into the lambda.
    const auto read = file.read;
    const std::uint64_t first = answer.offset;
    res.set_content_provider(
        static_cast<std::size_t>(answer.length), content_type_of(file.name),
        [read, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::string chunk;
            // `offset` counts from the start of the body, not of the file: in a range starting at
            // 1000000, offset 262144 is file position 1262144. A failed read returns false, which
            // ends the transfer.
            if (!read(first + offset, std::min(length, kChunk), chunk)) return false;
            return sink.write(chunk.data(), chunk.size());
        });
}

// In each answer "code" 1 comes with "data" and "code" 0 with a message in "msg". `body` is the
// request's form text, already unsealed on the signed road.
nlohmann::json WebApp::api_answer(const std::string& name, const User& user,
                                  const std::string& body) const {
    if (name == "user") {
        return {{"code", 1}, {"data", {{"user_id", user.id}, {"name", user.name}}}};
    }
    if (name == "list") return {{"code", 1}, {"data", {{"files", file_list(user)}}}};
    if (name == "echo") {
        return {{"code", 1}, {"data", {{"text", form_field(body, "text")}, {"body", body}}}};
    }
    // These three share the check that magnet downloads are on.
    if (name == "magnet" || name == "jobs" || name == "cancel_job") {
        return magnet_answer(name, user, body);
    }
    // An unknown name is an ordinary answer with code 0, not an HTTP error.
    return {{"code", 0}, {"msg", "未知的接口"}};
}

nlohmann::json WebApp::job_list(const std::string& user_id) const {
    nlohmann::json list = nlohmann::json::array();
    // An empty array rather than null, so the start page gets a list either way.
    if (!jobs_) return list;
    for (const JobView& view : jobs_->jobs(user_id)) list.push_back(job_json(view));
    return list;
}

nlohmann::json WebApp::magnet_answer(const std::string& name, const User& user,
                                     const std::string& body) const {
    if (!jobs_) return {{"code", 0}, {"msg", "本服务没有开启磁力下载"}};
    if (name == "magnet") {
        const TorrentJobs::Added added = jobs_->add(user.id, form_field(body, "link"));
        // Id 0 means that no job was added; the reason is then in `error`.
        if (added.id == 0) return {{"code", 0}, {"msg", added.error}};
        return {{"code", 1}, {"data", {{"id", added.id}}}};
    }
    if (name == "jobs") return {{"code", 1}, {"data", {{"jobs", job_list(user.id)}}}};
    // Only "cancel_job" is left here, since api_answer() passes on no other name.
    const std::string id_text = form_field(body, "id");
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    // The text must be a number to its last character: "12x" stops at the x and gets the same
    // answer as a job that does not exist.
    if (ec != std::errc() || end != id_text.data() + id_text.size() || id_text.empty()) {
        return {{"code", 0}, {"msg", "没有这个任务"}};
    }
    // An empty text means success; otherwise it is the message for the user.
    const std::string error = jobs_->cancel(user.id, id);
    if (!error.empty()) return {{"code", 0}, {"msg", error}};
    return {{"code", 1}, {"data", {{"id", id}}}};
}

// Finds the user, checks the request, records it when tests are on, and only then runs the API
// call and seals the answer. Nothing is carried out for a refused request.
void WebApp::signed_api(const Request& req, const std::string& body, Response& res) {
    const std::string name = req.matches[1];
    const std::string cookie = req.get_header_value("Cookie");
    const std::int64_t now = os::parse_int64(os::timestamp_text(clock_, true));
    const std::optional<User> user = signed_user(req);
    // The check is told whether a user was found. The use of *user below relies on it never
    // accepting a request without one.
    const SignedCheck check =
        api_.check(cookie, req.get_header_value("X-Time"), body, user.has_value(), now);
    if (control_) {
        // Refused requests are recorded as well, with their reason. The nonce is raw bytes and the
        // body may not be UTF-8, so both are turned into text that JSON can hold. "content_length"
        // is the size as received, before unsealing.
        control_->record("ajax", {{"api", name},
                                  {"accepted", check.accepted},
                                  {"reason", check.reason},
                                  {"user_id", check.request.user_id},
                                  {"time", check.request.time},
                                  {"nonce", os::bytes_to_hex(check.request.nonce)},
                                  {"body", os::to_valid_utf8(check.request.body)},
                                  {"user_agent", req.get_header_value("User-Agent")},
                                  {"content_length", body.size()}});
    }
    if (!check.accepted) {
        // A full nonce memory is a passing state of the service, not a fault of the request.
        res.status = check.reason == "full" ? 503 : 403;
        res.set_header("X-Refused", check.reason);
        return;
    }
    // The call works on the body taken from the checked request, not on the bytes received.
    // Invalid UTF-8 in the answer is replaced instead of throwing.
    const std::string answer =
        api_answer(name, *user, check.request.body)
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The answer is sealed for this one request, so the checked request goes along.
    res.set_content(api_.seal_answer(check.request, answer), "application/octet-stream");
}

void WebApp::check_update(Response& res) {
    // Read once from an atomic, because the test route may store another answer while requests are
    // running.
    switch (update_answer_.load()) {
        case UpdateAnswer::kNone:
            res.set_content(nlohmann::json({{"code", 0}, {"msg", "已是最新版本"}}).dump(), kJson);
            return;
        case UpdateAnswer::kOffer:
            // base_url_ must end with a slash for this address to be right; it leads to the
            // client/download page.
            res.set_content(
                nlohmann::json({{"code", 1},
                                {"data",
                                 {{"go_url", base_url_ + "client/download"},
                                  {"notice", "1. 传输列表显示更快\n2. 修复了播放时的声音问题"}}}})
                    .dump(),
                kJson);
            return;
        case UpdateAnswer::kInvalid:
            // The body is deliberately not JSON, although the status is a normal one.
            res.set_content("<html>not json</html>", kHtml);
            return;
        case UpdateAnswer::kError:
            res.status = 500;
            return;
    }
}

// Registers with the library and keeps a copy for route_refused_range(). The copy has to be made
// before the handler is moved away.
void WebApp::get(httplib::Server& server, const std::string& pattern, Handler handler) {
    get_routes_.emplace_back(std::regex(pattern), handler);
    server.Get(pattern, std::move(handler));
}

void WebApp::post(httplib::Server& server, const std::string& pattern, BodyHandler handler) {
    // A handler with a content reader: the library reads the body for it, so the library's
    // own 8 KiB cap on url-encoded form bodies never applies; the cap here is the service's.
    server.Post(pattern, [handler = std::move(handler)](const Request& req, Response& res,
                                                        const httplib::ContentReader& reader) {
        // Refused before any of the body is read.
        if (req.is_multipart_form_data()) {
            res.status = 415;
            return;
        }
        std::string body;
        bool too_large = false;
        const bool whole = reader([&](const char* data, std::size_t length) {
            // Written as a subtraction so that it cannot overflow: `body` never grows past the
            // cap. With a cap of 10 and 8 bytes held, 3 more are refused because 3 > 2, while 2
            // still fit.
            if (length > kMaxRequestBody - body.size()) {
                too_large = true;
                // Returning false stops the reading and makes `whole` false.
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (!whole) {
            // The library already answered 413 for a Content-Length over the cap; a chunked
            // body is measured here.
            if (too_large) {
                res.status = 413;
            } else if (res.status < 400) {
                // The body broke off or could not be read; an error status the library has already
                // set is kept.
                res.status = 400;
            }
            return;
        }
        // Handlers run only with the complete body.
        handler(req, body, res);
    });
}

bool WebApp::route_refused_range(const Request& req, Response& res) const {
    // The library answers 416 before routing when it cannot parse a Range header (another
    // unit, a reversed range, a number past 2^63), so no route matched yet; a route's own 416
    // comes with its matches. Only GET and HEAD are routed here: the body of any other
    // request was never read.
    if (res.status != 416 || !req.matches.empty() ||
        (req.method != "GET" && req.method != "HEAD")) {
        // The library's own answer then stands.
        return false;
    }
    // The library hands out a const reference, but the handlers need the cleared ranges and the
    // matches in this very request.
    auto& request = const_cast<Request&>(req);
    request.ranges.clear();
    // The list is in the order of registration and the first match wins, as in the library's own
    // routing.
    for (const auto& [pattern, handler] : get_routes_) {
        // This also fills request.matches, from which handlers such as asset() take their path
        // parts.
        if (std::regex_match(request.path, request.matches, pattern)) {
            // The 416 must go, because the page handlers set no status of their own and would send
            // their page with it.
            res.status = 200;
            handler(request, res);
            return true;
        }
    }
    // The path has no GET route, so the answer is what it would have been without the Range
    // header.
    res.status = 404;
    return true;
}

void WebApp::install(httplib::Server& server) {
    // The handlers decide about ranges (file_response.h); what the library parsed from the
    // Range header must never be applied to their answers.
    server.set_pre_routing_handler([](const Request& req, Response&) {
        // Only the parsed form is dropped. The header itself stays, and file() reads it from
        // there.
        const_cast<Request&>(req).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const Request& req, Response& res) {
            // Handled keeps the answer the route has just written; in any other case the library
            // finishes its own error answer.
            return route_refused_range(req, res) ? httplib::Server::HandlerResponse::Handled
                                                 : httplib::Server::HandlerResponse::Unhandled;
        }));

    get(server, route(""), [this](const Request& req, Response& res) { start_page(req, res); });
    // The lambdas copy `page`, since the loop variable is gone by the time a request arrives.
    for (const std::string page : {"login", "reg"}) {
        get(server, route(page), [this, page](const Request& req, Response& res) {
            account_page(req, res, page);
        });
        post(server, route(page),
             [this, page](const Request& req, const std::string& body, Response& res) {
                 // Checked before the form is read, so a form from elsewhere can neither log the
                 // browser in nor register an account.
                 if (refuse_foreign_form(req, res)) return;
                 account_form(body, res, page);
             });
    }
    // Logging out changes who is logged in too: a form of the start page, never a link.
    get(server, route("logout"), [](const Request&, Response& res) {
        // Answering a plain GET this way means that following a link never ends a session.
        res.status = 405;
        res.set_header("Allow", "POST");
    });
    post(server, route("logout"), [this](const Request& req, const std::string&, Response& res) {
        if (refuse_foreign_form(req, res)) return;
        logout(req, res);
    });
    get(server, route("vip"),
        [this](const Request& req, Response& res) { plain_page(req, res, "vip.html", "vip"); });
    get(server, route("download_home"), [this](const Request& req, Response& res) {
        plain_page(req, res, "download_home.html", "download_home");
    });
    get(server, route("client/download"), [this](const Request& req, Response& res) {
        plain_page(req, res, "vip.html", "client_download");
    });
    get(server, route("assets/([A-Za-z0-9_.-]+)"),
        [this](const Request& req, Response& res) { asset(req, res); });
    get(server, route("favicon.ico"), [](const Request&, Response& res) { res.status = 204; });
    get(server, route("files/gen/([0-9]{1,12})"), [this](const Request& req, Response& res) {
        // The pattern allows at most 12 digits, so the number is below 10^12 and std::stoull
        // cannot throw.
        const std::uint64_t size = std::stoull(req.matches[1]);
        if (size > FileCatalog::kMaxGeneratedSize) {
            res.status = 404;
            return;
        }
        // The temporary lives until file() returns, and file() copies what the streaming needs
        // later.
        file(req, res, FileCatalog::generated(size));
    });
    get(server, route("files/u/([0-9a-f]{32})/([^/]+)"),
        [this](const Request& req, Response& res) {
            const auto stored = user_files_.find_by_token(std::string(req.matches[1]));
            std::optional<CatalogFile> found;
            // The name must fit the token: a valid token with another name is 404, just like an
            // unknown token or a file that cannot be had from the disk.
            if (stored && stored->name == req.matches[2]) found = file_on_disk(stored->path, stored->name);
            if (!found) {
                res.status = 404;
                return;
            }
            file(req, res, *found);
        });
    get(server, route("files/([^/]+)"), [this](const Request& req, Response& res) {
        // This pattern allows no further slash, so it cannot catch the files/gen and files/u
        // addresses.
        const auto found = catalog_.find(std::string(req.matches[1]));
        if (!found) {
            res.status = 404;
            return;
        }
        file(req, res, *found);
    });
    // Unlike the account forms there is no origin check here; signed_api() checks the request
    // itself.
    post(server, route("api/([A-Za-z0-9_]+)"),
         [this](const Request& req, const std::string& body, Response& res) {
             signed_api(req, body, res);
         });
    // Offered for POST and GET alike, and answered without looking for a user.
    post(server, route("client/check_update"),
         [this](const Request&, const std::string&, Response& res) { check_update(res); });
    get(server, route("client/check_update"),
        [this](const Request&, Response& res) { check_update(res); });
    // Without a control object the test routes do not exist at all and their paths are 404.
    if (control_) install_test_control(server);
}

// The test-control API. A test queues actions with POST /test/actions?page=NAME; pages poll
// GET /test/poll?page=NAME and carry out what they get; an action is a JSON object with
// "kind":
//   "query"    {"text"}             raise the text through window.zemloQuery
//   "open"     {"url"}              window.open(url)
//   "link"     {"url"}              click a link to url with target "_blank"
//   "navigate" {"url"}              location.href = url
//   "frame"    {"url"}              add an iframe showing url
//   "call"     {"function","args"}  call a global function (dotted name) with string args
//   "ajax"     {"path","body"}      a signed request through the client (body null: none)
//   "script"   {"code"}             run the code
// Pages report to /test/report: {"log":"calls"} for every call the client made into them,
// {"log":"actions"} for each action carried out, {"log":"pages"} when a page has loaded.
// Every request needs what test_control_access.h says, else it is answered 403.
void WebApp::install_test_control(httplib::Server& server) {
    // The handlers keep this reference, so the control object must outlive the server's requests.
    TestControl& control = *control_;
    const int port = listen_port_;
    // A CORS preflight for the test-control header is refused: no Access-Control-Allow-*.
    server.Options(route("test/.*"), [](const Request&, Response& res) { res.status = 403; });
    post(server, route("test/actions"),
         [&control, port](const Request& req, const std::string& body, Response& res) {
             under_test_control(req, res, port, [&] {
                 const std::string page = req.get_param_value("page");
                 // A body that is not JSON throws here, and under_test_control() turns that into a
                 // 400.
                 auto action = nlohmann::json::parse(body);
                 // Actions are queued by page name, so one without a page could not be addressed.
                 if (page.empty() || !action.is_object()) {
                     res.status = 400;
                     return;
                 }
                 const auto id = control.queue_action(page, std::move(action));
                 res.set_content(nlohmann::json({{"id", id}}).dump(), kJson);
             });
         });
    get(server, route("test/poll"), [&control, port](const Request& req, Response& res) {
        under_test_control(req, res, port, [&] {
            // In milliseconds and held to 0 to 2000, which bounds how long a poll occupies the
            // server: 60000 becomes 2000, and -5 or a missing value becomes 0.
            const auto wait = std::clamp<std::int64_t>(query_number(req, "wait", 0), 0, 2000);
            res.set_header("Cache-Control", "no-store");
            res.set_content(control
                                .take_actions(req.get_param_value("page"),
                                              std::chrono::milliseconds(wait))
                                .dump(),
                            kJson);
        });
    });
    post(server, route("test/report"),
         [&control, port](const Request& req, const std::string& body, Response& res) {
             under_test_control(req, res, port, [&] {
                 auto event = nlohmann::json::parse(body);
                 // A report that is not an object, or whose "log" is not a text, throws here and
                 // is answered 400.
                 const std::string log = event.value("log", "");
                 // The "ajax" and "files" logs are written by the service itself, so a page's
                 // report may not name them.
                 if (log != "calls" && log != "actions" && log != "pages") {
                     res.status = 400;
                     return;
                 }
                 // "log" only says where the event goes and is not part of it.
                 event.erase("log");
                 control.record(log, std::move(event));
                 res.status = 204;
             });
         });
    get(server, route("test/(calls|actions|pages|ajax|files)"),
        [&control, port](const Request& req, Response& res) {
            // The path names the log. `after` is 0 when missing or not a number.
            under_test_control(req, res, port, [&] {
                res.set_header("Cache-Control", "no-store");
                res.set_content(
                    control.events(std::string(req.matches[1]), query_number(req, "after", 0))
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    kJson);
            });
        });
    post(server, route("test/clear"),
         [&control, port](const Request& req, const std::string&, Response& res) {
             under_test_control(req, res, port, [&] {
                 control.clear();
                 res.status = 204;
             });
         });
    post(server, route("test/update_answer"),
         [this](const Request& req, const std::string&, Response& res) {
             under_test_control(req, res, listen_port_, [&] {
                 // An unknown name leaves the current answer as it was.
                 const auto answer = parse_update_answer_name(req.get_param_value("answer"));
                 if (!answer) {
                     res.status = 400;
                     return;
                 }
                 // Takes effect with the next request to client/check_update, whoever sends it.
                 update_answer_ = *answer;
                 res.status = 204;
             });
         });
    // The API without the seal, for comparing the signed road with a direct fetch.
    const auto plain_api = [this](const Request& req, const std::string& body, Response& res) {
        under_test_control(req, res, listen_port_, [&] {
            // The test-control header alone is not enough: the answer is made for the user of the
            // request's cookies, found as for a page.
            const auto user = current_user(req);
            if (!user) {
                res.status = 403;
                return;
            }
            // The same api_answer() as on the signed road, so the two can differ only in how the
            // request and the answer travel.
            res.set_content(api_answer(req.matches[1], *user, body).dump(), kJson);
        });
    };
    get(server, route("test/plain_api/([A-Za-z0-9_]+)"),
        [plain_api](const Request& req, Response& res) { plain_api(req, std::string(), res); });
    // The GET route above passes an empty body; here the posted body is the form text itself, with
    // nothing to unseal.
    post(server, route("test/plain_api/([A-Za-z0-9_]+)"), plain_api);
}

}  // namespace zemlo::service
