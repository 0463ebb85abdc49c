#include "platform/browser/cookie_mirror.h"

#include <QDateTime>
#include <QTimer>
#include <QWebEngineCookieStore>

#include "platform/os/web_origin.h"

namespace zemlo::browser {

namespace {

std::tuple<QByteArray, QString, QString> key_of(const QNetworkCookie& cookie) {
    return {cookie.name(), cookie.domain(), cookie.path()};
}

std::string origin_of(const QUrl& url) {
    return os::web_origin(url.toString(QUrl::FullyEncoded).toStdString());
}

// Takes one `copy` out of `copies`; false when there is none.
template <typename Copies, typename Copy>
bool take(Copies& copies, const Copy& copy) {
    const auto found = copies.find(copy);
    if (found == copies.end()) return false;
    copies.erase(found);
    return true;
}

}  // namespace

bool service_cookie_access(const QUrl& service, const QUrl& first_party, const QUrl& url) {
    const QString host = service.host().toLower();
    if (host.isEmpty() || url.host().toLower() != host) return true;
    const std::string origin = origin_of(service);
    if (origin.empty() || origin_of(url) != origin) return false;
    return first_party.isEmpty() || origin_of(first_party) == origin;
}

CookieMirror::CookieMirror(QWebEngineCookieStore* first, QWebEngineCookieStore* second,
                           const QUrl& service, QObject* parent)
    : QObject(parent),
      service_(service),
      host_(service.host().toLower()),
      secure_service_(service.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
    first_.store = first;
    second_.store = second;
    connect(first, &QWebEngineCookieStore::cookieAdded, this,
            [this](const QNetworkCookie& c) { added(first_, second_, c); });
    connect(first, &QWebEngineCookieStore::cookieRemoved, this,
            [this](const QNetworkCookie& c) { removed(first_, second_, c); });
    connect(second, &QWebEngineCookieStore::cookieAdded, this,
            [this](const QNetworkCookie& c) { added(second_, first_, c); });
    connect(second, &QWebEngineCookieStore::cookieRemoved, this,
            [this](const QNetworkCookie& c) { removed(second_, first_, c); });
    // The persisted cookies are reported as added once loaded, and so reach the second store.
    first->loadAllCookies();
}

bool CookieMirror::is_service_cookie(const QNetworkCookie& cookie) const {
    if (host_.isEmpty()) return false;
    // A Secure cookie never came from an http service.
    if (cookie.isSecure() && !secure_service_) return false;
    QString domain = cookie.domain().toLower();
    if (domain.startsWith('.')) domain.remove(0, 1);
    // Host-only, or a domain cookie of exactly the service's host; a parent domain's cookie
    // (".example.com") may come from any of its hosts.
    return domain.isEmpty() || domain == host_;
}

QNetworkCookie CookieMirror::copy_of(const QNetworkCookie& cookie) const {
    QNetworkCookie copy = cookie;
    // Given with a domain, the store would make a host-only cookie a domain cookie, sent to
    // every subdomain; without one it takes the host of the origin it is given.
    if (!cookie.domain().startsWith('.')) copy.setDomain(QString());
    return copy;
}

void CookieMirror::copy_to(Side& side, const QNetworkCookie& cookie) {
    side.coming.insert({key_of(cookie), cookie.value()});
    side.store->setCookie(copy_of(cookie), service_);
}

void CookieMirror::delete_in(Side& side, const QNetworkCookie& cookie) {
    side.going.insert({key_of(cookie), cookie.value()});
    side.store->deleteCookie(copy_of(cookie), service_);
}

void CookieMirror::reassert(Side& side, const Key& key) {
    const auto latest = latest_.find(key);
    if (latest == latest_.end()) return;
    const auto held = side.held.find(key);
    if (!latest->second) {
        if (held != side.held.end() && side.going.count({key, held->second.value()}) == 0) {
            delete_in(side, held->second);
        }
        return;
    }
    const QNetworkCookie& wanted = *latest->second;
    if (held != side.held.end() && held->second.value() == wanted.value() &&
        held->second.expirationDate() == wanted.expirationDate()) {
        return;
    }
    if (side.coming.count({key, wanted.value()}) > 0) return;  // on its way
    copy_to(side, wanted);
}

void CookieMirror::added(Side& from, Side& to, const QNetworkCookie& cookie) {
    if (!is_service_cookie(cookie)) return;
    const Key key = key_of(cookie);
    from.held[key] = cookie;
    if (take(from.coming, Copy{key, cookie.value()})) {
        // Our own copy arriving; a later write may have come since.
        reassert(from, key);
        return;
    }
    // Written by a page or the service: the value both stores are to have.
    latest_[key] = cookie;
    reassert(to, key);
}

void CookieMirror::removed(Side& from, Side& to, const QNetworkCookie& cookie) {
    if (!is_service_cookie(cookie)) return;
    const Key key = key_of(cookie);
    const auto here = from.held.find(key);
    if (here != from.held.end() && here->second.value() == cookie.value()) from.held.erase(here);
    if (take(from.going, Copy{key, cookie.value()})) {
        reassert(from, key);  // our own deletion arriving
        return;
    }
    QTimer::singleShot(kSettle, this, [this, &from, &to, key, value = cookie.value()] {
        settle_removal(from, to, key, value);
    });
}

void CookieMirror::settle_removal(Side& from, Side& to, const Key& key, const QByteArray& value) {
    if (from.held.count(key) > 0) return;  // an overwrite: the new value was reported
    const auto latest = latest_.find(key);
    if (latest != latest_.end() && latest->second && latest->second->value() != value) {
        // A later write than the one removed here: it wins on this side too.
        reassert(from, key);
        return;
    }
    latest_[key] = std::nullopt;
    reassert(to, key);
}

}  // namespace zemlo::browser
