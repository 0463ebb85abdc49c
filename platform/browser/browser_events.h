// The events of the browser engine the program reacts to, raised on the UI thread for every
// browser the engine created (browsers are numbered from 1 in creation order).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zemlo::browser {

// The road back to the document that raised a query: `function` is the dotted name of a
// function of that document (looked up from its window when the answer arrives), `arguments`
// its arguments, as strings. The answer travels on a request of that document's own, so it
// reaches that document (main frame or sub-frame) and no other; when the document is gone
// (navigated away, stopped, closed), nothing arrives anywhere. Only the first answer of a
// query is delivered.
//
// Thread: called on the UI thread only; copies may be kept and dropped on any thread.
using QueryAnswer =
    std::function<void(const std::string& function, const std::vector<std::string>& arguments)>;

// What became of a page query.
enum class QueryOutcome {
    kRefused,       // not heard: the page's onFailure runs
    kTaken,         // heard: onSuccess runs; no answer follows
    kAnswerFollows  // heard: onSuccess runs, and the document waits for one answer
};

class BrowserEvents {
  public:
    virtual ~BrowserEvents() = default;
    // A browser exists now.
    virtual void after_created(int browser) = 0;
    // A new window was asked for (window.open, a link with a target). The engine never
    // creates it.
    virtual void before_popup(int browser, const std::string& target_url) = 0;
    // A navigation of a main frame or a sub-frame is about to start; false cancels it.
    virtual bool before_browse(int browser, const std::string& url, bool main_frame) = 0;
    // A main frame finished loading `url` with HTTP status `status`, or failed without an
    // HTTP answer: then `status` is 0 and `net_error` the engine's network error number
    // (negative; -3 for a load that was cancelled or replaced).
    virtual void load_end(int browser, const std::string& url, int status, int net_error) = 0;
    // A context menu is about to be shown, with its type flags; false suppresses it.
    virtual bool context_menu(int browser, int type_flags) = 0;
    virtual void title_change(int browser, const std::string& title) = 0;
    // A frame of `browser` whose document has the origin `origin` ("scheme://host[:port]" as
    // the engine reports it; "" or "null" for an opaque one) called window.zemloQuery with
    // `request`, whole. `answer` is the road back to that document, used only when the
    // outcome is kAnswerFollows.
    virtual QueryOutcome query(int browser, const std::string& origin, const std::string& request,
                               const QueryAnswer& answer) = 0;
};

}  // namespace zemlo::browser
