// The events of the browser engine the program reacts to, raised on the UI thread for every
// browser the engine created (browsers are numbered from 1 in creation order).
#pragma once

#include <string>

namespace zemlo::browser {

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
    // `request`, whole. True answers the page's onSuccess, false its onFailure.
    virtual bool query(int browser, const std::string& origin, const std::string& request) = 0;
};

}  // namespace zemlo::browser
