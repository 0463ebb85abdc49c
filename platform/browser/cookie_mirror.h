// Keeps the service's cookies the same in two profiles: the main profile (the main browser
// and the transfer list) and the popup browser's profile. A cookie of the service's host that
// one store gains or loses, the other gains or loses too, so the popup's service pages see
// the session the main page logged in with, and a login or logout in the popup reaches the
// main window. Cookies of other sites stay in the profile that received them.
//
// A copy the mirror makes comes back from the other store as an event of its own; the mirror
// recognises it and does not copy it back. When a store overwrites a cookie, it reports the
// old value removed: that removal is not mirrored unless the other store still holds the old
// value, so an overwrite never deletes the newer cookie on the other side.
//
// Thread: UI thread only.
#pragma once

#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>

#include <map>
#include <set>
#include <tuple>

class QWebEngineCookieStore;

namespace zemlo::browser {

class CookieMirror : public QObject {
    Q_OBJECT
  public:
    // Mirrors the cookies of `service` (its host) between `first` and `second`, starting with
    // every cookie `first` holds. The stores must outlive the mirror.
    CookieMirror(QWebEngineCookieStore* first, QWebEngineCookieStore* second, const QUrl& service,
                 QObject* parent = nullptr);

  private:
    using Key = std::tuple<QByteArray, QString, QString>;  // name, domain, path
    struct Side {
        QWebEngineCookieStore* store = nullptr;
        std::map<Key, QNetworkCookie> held;               // the service's cookies it holds
        std::set<std::pair<Key, QByteArray>> coming;      // copies set here, not yet reported
        std::set<std::pair<Key, QByteArray>> going;       // copies deleted here, not yet reported
    };

    bool is_service_cookie(const QNetworkCookie& cookie) const;
    void added(Side& from, Side& to, const QNetworkCookie& cookie);
    void removed(Side& from, Side& to, const QNetworkCookie& cookie);
    // The cookie as the other store is given it: a host-only cookie stays host-only.
    QNetworkCookie copy_of(const QNetworkCookie& cookie) const;

    QUrl service_;
    QString host_;
    Side first_;
    Side second_;
};

}  // namespace zemlo::browser
