// The redirects of a download, followed before the transfer library sees its URL.
//
// libaria2 follows every redirect itself and sends a task's "Cookie" header to wherever it is
// sent, also to another host and from https to plain http; it has no option to refuse either,
// and its cookie file is read once per session, not per download. So the engine walks the
// redirect chain first, one request per hop (a GET of the first byte, the body not read), and
// hands the library the URL the chain ends at:
//   - a hop from https to http ends the check with `downgrade` (the task fails);
//   - the cookie goes only to hops of the first URL's origin (scheme, host, port), and the
//     library gets it only when the chain ends at that origin;
//   - anything else (no answer, more than 10 hops, ftp) leaves the URL reached so far to the
//     library, which reports its own error.
// A server that redirects the library's own later requests differently is not caught here.
//
// Threads: any thread; each call uses its own libcurl handle.
#pragma once

#include <functional>
#include <string>

namespace zemlo::xldl {

struct RedirectCheckOptions {
    std::string ca_file;  // extra certificate authorities (tests); empty: the system's
    long timeout_seconds = 30;
};

struct RedirectCheck {
    std::string url;           // where the chain ends
    bool same_origin = true;   // the end is of the first URL's origin: the cookie may go there
    bool downgrade = false;    // a hop led from https to http
};

// The canonical origin of an http(s) URL: lower-case scheme and host, and the port (the
// default port of the scheme when none is written); "" for anything else.
std::string url_origin(const std::string& url);

RedirectCheck check_redirects(const std::string& url, const std::string& cookie,
                              const RedirectCheckOptions& options,
                              const std::function<bool()>& abort);

}  // namespace zemlo::xldl
