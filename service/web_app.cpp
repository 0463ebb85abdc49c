#include "service/web_app.h"

#include <algorithm>
#include <charconv>

#include "bridge/ajax_proxy.h"
#include "bridge/byte_encoding.h"
#include "bridge/utf8_text.h"
#include "download/task_text.h"
#include "service/file_response.h"
#include "service/page_assets.h"

namespace zemlo::service {
namespace {

using httplib::Request;
using httplib::Response;

constexpr std::size_t kChunk = 256 * 1024;
constexpr const char kLoginCookieAge[] = "2592000";  // 30 days
constexpr std::string_view kConfigMarker = "/*ZEMLO_PAGE_CONFIG*/";
constexpr const char kHtml[] = "text/html; charset=utf-8";
constexpr const char kJson[] = "application/json; charset=utf-8";

// The route pattern of `path` (given without its leading slash): one or more slashes, then
// the path.
std::string route(std::string_view path) { return "/+" + std::string(path); }

// A JSON text safe inside a <script> element: no "<" (so no "</script>" or "<!--") and no
// raw U+2028/U+2029 (ensure_ascii writes every non-ASCII character as \uXXXX).
std::string script_json(const nlohmann::json& value) {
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

const char* content_type_of(std::string_view name) {
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".html")) return kHtml;
    if (name.ends_with(".txt")) return "text/plain; charset=utf-8";
    if (name.ends_with(".wav")) return "audio/wav";
    if (name.ends_with(".mp4")) return "video/mp4";
    return "application/octet-stream";
}

bool from_loopback(const Request& req) { return req.remote_addr == "127.0.0.1"; }

// The origin the request was sent to ("http://127.0.0.1:47800/"), from a plausible Host
// header.
std::string origin_of(const Request& req) {
    const std::string host = req.get_header_value("Host");
    const bool plausible = !host.empty() && host.size() < 256 &&
                           host.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") ==
                               std::string::npos;
    return "http://" + (plausible ? host : std::string("127.0.0.1")) + "/";
}

std::int64_t query_number(const Request& req, const char* name, std::int64_t fallback) {
    const std::string text = req.get_param_value(name);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : fallback;
}

// The btih hash and display name of the first magnet link in `text`.
nlohmann::json read_magnet(const std::string& text) {
    nlohmann::json out = {{"found", false}};
    const std::size_t start = text.find("magnet:?");
    if (start == std::string::npos) return out;
    std::size_t end = text.find_first_of(" \t\r\n\"'", start);
    const std::string link = text.substr(start, end == std::string::npos ? end : end - start);
    out["found"] = true;
    out["link"] = link;
    out["hash"] = "";
    out["name"] = "";
    std::size_t at = 8;
    while (at < link.size()) {
        std::size_t amp = link.find('&', at);
        if (amp == std::string::npos) amp = link.size();
        const std::string pair = link.substr(at, amp - at);
        if (pair.starts_with("xt=urn:btih:")) out["hash"] = pair.substr(12);
        if (pair.starts_with("dn=")) out["name"] = form_field(pair, "dn");
        at = amp + 1;
    }
    return out;
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

WebApp::WebApp(const ServiceOptions& options, const FileCatalog& catalog, UserRegistry& users,
               SignedApi& api, TestControl* control, const download::Clock& clock)
    : options_(options),
      catalog_(catalog),
      users_(users),
      api_(api),
      control_(control),
      clock_(clock),
      update_answer_(options.update_answer) {
    if (!options_.auto_login.empty()) users_.log_in(options_.auto_login);
}

std::optional<User> WebApp::current_user(const Request& req) const {
    const std::string id = bridge::user_id_from_cookie(req.get_header_value("Cookie"));
    if (id.empty()) return std::nullopt;
    return users_.find(id);
}

nlohmann::json WebApp::file_list() const {
    nlohmann::json files = nlohmann::json::array();
    for (const CatalogFile& file : catalog_.list()) {
        files.push_back({{"name", file.name},
                         {"size", file.size},
                         {"media", file.media},
                         {"url", "/files/" + percent_encode(file.name)}});
    }
    return files;
}

std::string WebApp::render(const std::string& file, nlohmann::json config) const {
    config["testControl"] = control_ != nullptr;
    std::string page(page_asset(file).value_or(""));
    const std::size_t at = page.find(kConfigMarker);
    if (at != std::string::npos) {
        page.replace(at, kConfigMarker.size(), "window.zemloPage = " + script_json(config) + ";");
    }
    return page;
}

void WebApp::start_page(const Request& req, Response& res) {
    std::optional<User> user = current_user(req);
    if (!user && !options_.auto_login.empty()) {
        user = users_.log_in(options_.auto_login);
        if (user) {
            res.set_header("Set-Cookie", "user_id=" + user->id + "; Path=/; Max-Age=" +
                                             kLoginCookieAge + "; SameSite=Lax");
        }
    }
    if (!user) {
        res.set_redirect("/login");
        return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(render("start.html", {{"page", "start"},
                                          {"user", {{"id", user->id}, {"name", user->name}}},
                                          {"files", file_list()}}),
                    kHtml);
}

void WebApp::account_page(const Request&, Response& res, const std::string& page) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(render("account.html", {{"page", page}}), kHtml);
}

void WebApp::account_form(const Request& req, Response& res, const std::string& page) {
    const std::string name = req.get_param_value("name");
    const std::optional<User> user =
        page == "reg" ? users_.register_user(name) : users_.log_in(name);
    if (!user) {
        const bool taken = page == "reg" && users_.log_in(name).has_value();
        res.set_header("Cache-Control", "no-store");
        res.set_content(render("account.html",
                               {{"page", page},
                                {"name", bridge::is_valid_utf8(name) ? name : ""},
                                {"error", taken ? "这个用户名已被注册" : "请输入 1 到 32 个字的用户名"}}),
                        kHtml);
        return;
    }
    res.set_header("Set-Cookie", "user_id=" + user->id + "; Path=/; Max-Age=" +
                                     kLoginCookieAge + "; SameSite=Lax");
    res.set_redirect("/");
}

void WebApp::logout(const Request&, Response& res) {
    res.set_header("Set-Cookie", "user_id=; Path=/; Max-Age=0; SameSite=Lax");
    res.set_header("Cache-Control", "no-store");
    res.set_content(render("account.html", {{"page", "logout"}}), kHtml);
}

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
    if (!content || name.ends_with(".html")) {
        res.status = 404;
        return;
    }
    res.set_content(std::string(*content), content_type_of(name));
}

void WebApp::file(const Request& req, Response& res, const CatalogFile& file) {
    FileRequestHeaders headers;
    headers.range = req.get_header_value("Range");
    headers.if_range = req.get_header_value("If-Range");
    headers.if_none_match = req.get_header_value("If-None-Match");
    headers.if_modified_since = req.get_header_value("If-Modified-Since");
    const FileAnswer answer = answer_file_request(headers, file.size, file.etag, file.modified);
    // The answer above already decided about the range; the library must not apply it again.
    const_cast<Request&>(req).ranges.clear();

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
    if (answer.status == 304 || answer.status == 416 || answer.length == 0) {
        if (answer.status != 304) res.set_content("", content_type_of(file.name));
        return;
    }
    const auto read = file.read;
    const std::uint64_t first = answer.offset;
    res.set_content_provider(
        static_cast<std::size_t>(answer.length), content_type_of(file.name),
        [read, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::string chunk;
            if (!read(first + offset, std::min(length, kChunk), chunk)) return false;
            return sink.write(chunk.data(), chunk.size());
        });
}

nlohmann::json WebApp::api_answer(const std::string& name, const User& user,
                                  const std::string& body) const {
    if (name == "user") {
        return {{"code", 1}, {"data", {{"user_id", user.id}, {"name", user.name}}}};
    }
    if (name == "list") return {{"code", 1}, {"data", {{"files", file_list()}}}};
    if (name == "echo") {
        return {{"code", 1}, {"data", {{"text", form_field(body, "text")}, {"body", body}}}};
    }
    if (name == "magnet") return {{"code", 1}, {"data", read_magnet(form_field(body, "link"))}};
    return {{"code", 0}, {"msg", "未知的接口"}};
}

void WebApp::signed_api(const Request& req, Response& res) {
    const std::string name = req.matches[1];
    const std::string cookie = req.get_header_value("Cookie");
    const std::int64_t now =
        bridge::parse_int64(download::timestamp_text(clock_, true));
    const std::optional<User> user = current_user(req);
    const SignedCheck check =
        api_.check(cookie, req.get_header_value("X-Time"), req.body, user.has_value(), now);
    if (control_) {
        control_->record("ajax", {{"api", name},
                                  {"accepted", check.accepted},
                                  {"reason", check.reason},
                                  {"user_id", check.request.user_id},
                                  {"time", check.request.time},
                                  {"nonce", bridge::bytes_to_hex(check.request.nonce)},
                                  {"body", bridge::to_valid_utf8(check.request.body)},
                                  {"user_agent", req.get_header_value("User-Agent")},
                                  {"content_length", req.body.size()}});
    }
    if (!check.accepted) {
        res.status = 403;
        res.set_header("X-Refused", check.reason);
        return;
    }
    const std::string answer =
        api_answer(name, *user, check.request.body)
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    res.set_content(api_.seal_answer(check.request, answer), "application/octet-stream");
}

void WebApp::check_update(const Request& req, Response& res) {
    switch (update_answer_.load()) {
        case UpdateAnswer::kNone:
            res.set_content(nlohmann::json({{"code", 0}, {"msg", "已是最新版本"}}).dump(), kJson);
            return;
        case UpdateAnswer::kOffer:
            res.set_content(
                nlohmann::json({{"code", 1},
                                {"data",
                                 {{"go_url", origin_of(req) + "client/download"},
                                  {"notice", "1. 传输列表显示更快\n2. 修复了播放时的声音问题"}}}})
                    .dump(),
                kJson);
            return;
        case UpdateAnswer::kInvalid:
            res.set_content("<html>not json</html>", kHtml);
            return;
        case UpdateAnswer::kError:
            res.status = 500;
            return;
    }
}

void WebApp::install(httplib::Server& server) {
    server.Get(route(""), [this](const Request& req, Response& res) { start_page(req, res); });
    for (const std::string page : {"login", "reg"}) {
        server.Get(route(page), [this, page](const Request& req, Response& res) {
            account_page(req, res, page);
        });
        server.Post(route(page), [this, page](const Request& req, Response& res) {
            account_form(req, res, page);
        });
    }
    server.Get(route("logout"), [this](const Request& req, Response& res) { logout(req, res); });
    server.Get(route("vip"), [this](const Request& req, Response& res) {
        plain_page(req, res, "vip.html", "vip");
    });
    server.Get(route("download_home"), [this](const Request& req, Response& res) {
        plain_page(req, res, "download_home.html", "download_home");
    });
    server.Get(route("client/download"), [this](const Request& req, Response& res) {
        plain_page(req, res, "vip.html", "client_download");
    });
    server.Get(route("assets/([A-Za-z0-9_.-]+)"),
               [this](const Request& req, Response& res) { asset(req, res); });
    server.Get(route("favicon.ico"), [](const Request&, Response& res) { res.status = 204; });
    server.Get(route("files/gen/([0-9]{1,12})"), [this](const Request& req, Response& res) {
        const std::uint64_t size = std::stoull(req.matches[1]);
        if (size > FileCatalog::kMaxGeneratedSize) {
            res.status = 404;
            return;
        }
        file(req, res, FileCatalog::generated(size));
    });
    server.Get(route("files/([^/]+)"), [this](const Request& req, Response& res) {
        const auto found = catalog_.find(std::string(req.matches[1]));
        if (!found) {
            res.status = 404;
            return;
        }
        file(req, res, *found);
    });
    server.Post(route("api/([A-Za-z0-9_]+)"),
                [this](const Request& req, Response& res) { signed_api(req, res); });
    server.Post(route("client/check_update"),
                [this](const Request& req, Response& res) { check_update(req, res); });
    server.Get(route("client/check_update"),
               [this](const Request& req, Response& res) { check_update(req, res); });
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
void WebApp::install_test_control(httplib::Server& server) {
    const auto guarded = [](auto handler) {
        return [handler](const Request& req, Response& res) {
            if (!from_loopback(req)) {
                res.status = 403;
                return;
            }
            try {
                handler(req, res);
            } catch (const nlohmann::json::exception& e) {
                res.status = 400;
                res.set_content(e.what(), "text/plain");
            }
        };
    };
    TestControl& control = *control_;
    server.Post(route("test/actions"), guarded([&control](const Request& req, Response& res) {
                    const std::string page = req.get_param_value("page");
                    auto action = nlohmann::json::parse(req.body);
                    if (page.empty() || !action.is_object()) {
                        res.status = 400;
                        return;
                    }
                    const auto id = control.queue_action(page, std::move(action));
                    res.set_content(nlohmann::json({{"id", id}}).dump(), kJson);
                }));
    server.Get(route("test/poll"), guarded([&control](const Request& req, Response& res) {
                   const auto wait = std::clamp<std::int64_t>(query_number(req, "wait", 0), 0, 2000);
                   res.set_header("Cache-Control", "no-store");
                   res.set_content(control
                                       .take_actions(req.get_param_value("page"),
                                                     std::chrono::milliseconds(wait))
                                       .dump(),
                                   kJson);
               }));
    server.Post(route("test/report"), guarded([&control](const Request& req, Response& res) {
                    auto event = nlohmann::json::parse(req.body);
                    const std::string log = event.value("log", "");
                    if (log != "calls" && log != "actions" && log != "pages") {
                        res.status = 400;
                        return;
                    }
                    event.erase("log");
                    control.record(log, std::move(event));
                    res.status = 204;
                }));
    server.Get(route("test/(calls|actions|pages|ajax|files)"),
               guarded([&control](const Request& req, Response& res) {
                   res.set_header("Cache-Control", "no-store");
                   res.set_content(
                       control.events(std::string(req.matches[1]), query_number(req, "after", 0))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       kJson);
               }));
    server.Post(route("test/clear"), guarded([&control](const Request&, Response& res) {
                    control.clear();
                    res.status = 204;
                }));
    server.Post(route("test/update_answer"), guarded([this](const Request& req, Response& res) {
                    const auto answer = parse_update_answer_name(req.get_param_value("answer"));
                    if (!answer) {
                        res.status = 400;
                        return;
                    }
                    update_answer_ = *answer;
                    res.status = 204;
                }));
    // The API without the seal, for comparing the signed road with a direct fetch.
    const auto plain_api = guarded([this](const Request& req, Response& res) {
        const auto user = current_user(req);
        if (!user) {
            res.status = 403;
            return;
        }
        res.set_content(api_answer(req.matches[1], *user, req.body).dump(), kJson);
    });
    server.Get(route("test/plain_api/([A-Za-z0-9_]+)"), plain_api);
    server.Post(route("test/plain_api/([A-Za-z0-9_]+)"), plain_api);
}

}  // namespace zemlo::service
