#include "platform/browser/cookie_mirror.h"

#include <QDateTime>
#include <QWebEngineCookieStore>

namespace zemlo::browser {

namespace {

std::tuple<QByteArray, QString, QString> key_of(const QNetworkCookie& cookie) {
    return {cookie.name(), cookie.domain(), cookie.path()};
}

}  // namespace

CookieMirror::CookieMirror(QWebEngineCookieStore* first, QWebEngineCookieStore* second,
                           const QUrl& service, QObject* parent)
    : QObject(parent), service_(service), host_(service.host().toLower()) {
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
    const QString domain = cookie.domain().toLower();
    if (domain.isEmpty() || domain == host_) return true;
    // A domain cookie (".example.com") that the service's host would be sent.
    if (!domain.startsWith('.')) return false;
    return host_ == domain.mid(1) || host_.endsWith(domain);
}

QNetworkCookie CookieMirror::copy_of(const QNetworkCookie& cookie) const {
    QNetworkCookie copy = cookie;
    // Given with a domain, the store would make a host-only cookie a domain cookie, sent to
    // every subdomain; without one it takes the host of the origin it is given.
    if (!cookie.domain().startsWith('.')) copy.setDomain(QString());
    return copy;
}

void CookieMirror::added(Side& from, Side& to, const QNetworkCookie& cookie) {
    if (!is_service_cookie(cookie)) return;
    const Key key = key_of(cookie);
    from.held[key] = cookie;
    if (from.coming.erase({key, cookie.value()}) > 0) return;  // our own copy arriving
    const auto there = to.held.find(key);
    if (there != to.held.end() && there->second.value() == cookie.value() &&
        there->second.expirationDate() == cookie.expirationDate())
        return;
    to.coming.insert({key, cookie.value()});
    to.store->setCookie(copy_of(cookie), service_);
}

void CookieMirror::removed(Side& from, Side& to, const QNetworkCookie& cookie) {
    if (!is_service_cookie(cookie)) return;
    const Key key = key_of(cookie);
    const auto here = from.held.find(key);
    if (here != from.held.end() && here->second.value() == cookie.value()) from.held.erase(here);
    if (from.going.erase({key, cookie.value()}) > 0) return;  // our own deletion arriving
    // Only the value the other store still holds goes; an overwrite's old value does not
    // take the new one with it.
    const auto there = to.held.find(key);
    if (there == to.held.end() || there->second.value() != cookie.value()) return;
    to.going.insert({key, cookie.value()});
    to.store->deleteCookie(copy_of(cookie), service_);
}

}  // namespace zemlo::browser
