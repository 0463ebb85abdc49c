// Keeps the service's cookies the same in two profiles: the main profile (the main browser
// and the transfer list) and the popup browser's profile. A cookie of the service's host that
// one store gains or loses, the other gains or loses too, so the popup's service pages see
// the session the main page logged in with, and a login or logout in the popup reaches the
// main window. Cookies of other sites stay in the profile that received them.
//
// The service's cookies belong to the service origin (scheme, host and port), though cookies
// themselves know no port: in the popup's profile, where pages of any site run, the filter of
// service_cookie_access lets only documents of the service origin read or set them, so a page
// of the same host on another port or scheme can neither read the login nor plant a cookie
// the main window would send. The mirror copies only cookies of the service's host (no parent
// domain's), and a Secure cookie only for an https service: a copy never gains a scheme.
//
// Both sides may write at once; they converge on the later write. The mirror keeps, per
// cookie, the last value written by a page or the service (its own copies do not count), and
// a store that reports a copy of an older value after that is given the later one again.
// When a store overwrites a cookie, it reports the old value removed and then the new one
// added: a removal counts as a deletion only when no value follows it within kSettle.
//
// Thread: UI thread only.
#pragma once

#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <tuple>

class QWebEngineCookieStore;

namespace zemlo::browser {

// The popup profile's cookie filter: true when a document (or a request) whose first-party
// address is `first_party` may read or set the cookies of `url`. For the service's host only
// the service origin may, as first party and as the address itself (an empty first party is
// the program's own access); every other host is left as the engine has it.
bool service_cookie_access(const QUrl& service, const QUrl& first_party, const QUrl& url);

class CookieMirror : public QObject {
    Q_OBJECT
  public:
    // How long a removal waits for the value of an overwrite before it counts as a deletion.
    static constexpr std::chrono::milliseconds kSettle{250};

    // Mirrors the cookies of `service` (its origin) between `first` and `second`, starting
    // with every cookie `first` holds. The stores must outlive the mirror.
    CookieMirror(QWebEngineCookieStore* first, QWebEngineCookieStore* second, const QUrl& service,
                 QObject* parent = nullptr);

  private:
    using Key = std::tuple<QByteArray, QString, QString>;  // name, domain, path
    using Copy = std::pair<Key, QByteArray>;               // a cookie and its value
    struct Side {
        QWebEngineCookieStore* store = nullptr;
        std::map<Key, QNetworkCookie> held;  // the service's cookies it holds
        std::multiset<Copy> coming;          // copies set here, not yet reported
        std::multiset<Copy> going;           // copies deleted here, not yet reported
    };

    bool is_service_cookie(const QNetworkCookie& cookie) const;
    void added(Side& from, Side& to, const QNetworkCookie& cookie);
    void removed(Side& from, Side& to, const QNetworkCookie& cookie);
    // A removal in `from` that no value followed: a deletion, unless a later write won.
    void settle_removal(Side& from, Side& to, const Key& key, const QByteArray& value);
    // Gives `side` the last written value of `key` (or deletes it) unless it has it already
    // or is getting it.
    void reassert(Side& side, const Key& key);
    void copy_to(Side& side, const QNetworkCookie& cookie);
    void delete_in(Side& side, const QNetworkCookie& cookie);
    // The cookie as the other store is given it: a host-only cookie stays host-only.
    QNetworkCookie copy_of(const QNetworkCookie& cookie) const;

    QUrl service_;
    QString host_;
    bool secure_service_ = false;
    Side first_;
    Side second_;
    // Per cookie, the last value a page or the service wrote; nullopt once it was deleted.
    std::map<Key, std::optional<QNetworkCookie>> latest_;
};

}  // namespace zemlo::browser
