/*
 * Sets up a libcurl share with its locks and, beside it, an OpenSSL certificate store.
 * Construction only finds where the bundle lies; prepare registers on_ssl_context, and the first
 * TLS connection to reach that callback triggers the load in trusted_store. The callback then
 * installs the store in the connection's SSL context, or fails the connection when there is none.
 */
#include "download/http_connection_share.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>

#include "download/http_transfer.h"

namespace zemlo::download {

// libcurl locks and unlocks through separate callbacks, so no scoped guard fits. The kind of data
// indexes the array, and the access mode is ignored: readers exclude each other too.
struct HttpConnectionShare::Locks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> data;

    static void lock(CURL*, curl_lock_data kind, curl_lock_access, void* user) {
        static_cast<Locks*>(user)->data[static_cast<std::size_t>(kind)].lock();
    }
    static void unlock(CURL*, curl_lock_data kind, void* user) {
        static_cast<Locks*>(user)->data[static_cast<std::size_t>(kind)].unlock();
    }
};

HttpConnectionShare::HttpConnectionShare() : locks_(std::make_unique<Locks>()) {
    http_transfer_global_init();
    // Where libcurl would read the trusted certificates from.
    if (CURL* probe = curl_easy_init()) {
        char* file = nullptr;
        char* path = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file) ca_file_ = file;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path) ca_path_ = path;
        curl_easy_cleanup(probe);
    }
    handle_ = curl_share_init();
    if (!handle_) return;
    const bool ok =
        curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Locks::lock) == CURLSHE_OK &&
        curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Locks::unlock) == CURLSHE_OK &&
        curl_share_setopt(handle_, CURLSHOPT_USERDATA, locks_.get()) == CURLSHE_OK &&
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (!ok) {
        // Without its locks the share is not safe across threads: handles go without it.
        curl_share_cleanup(handle_);
        handle_ = nullptr;
    }
}

HttpConnectionShare::~HttpConnectionShare() {
    // Cleanup may still call the lock callbacks, so it must run before locks_ is destroyed, which
    // happens after this body.
    if (handle_) curl_share_cleanup(handle_);
    if (store_) X509_STORE_free(static_cast<X509_STORE*>(store_));
}

void HttpConnectionShare::join(CURL* easy) {
    if (handle_) curl_easy_setopt(easy, CURLOPT_SHARE, handle_);
}

void HttpConnectionShare::prepare(CURL* easy) {
    // Without a bundle of libcurl's own there is nothing to read once: libcurl's defaults stay.
    if (ca_file_.empty() && ca_path_.empty()) return;
    // Null for both keeps libcurl from loading the bundle into each context, which leaves the
    // callback as the source of trust.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &HttpConnectionShare::on_ssl_context);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
}

void* HttpConnectionShare::trusted_store() {
    // Threads arriving together wait for one load. A failed load returns normally and so counts as
    // done: store_ stays null and the load is not tried again.
    std::call_once(store_once_, [this] {
        X509_STORE* store = X509_STORE_new();
        if (!store) return;
        if (X509_STORE_load_locations(store, ca_file_.empty() ? nullptr : ca_file_.c_str(),
                                      ca_path_.empty() ? nullptr : ca_path_.c_str()) != 1) {
            X509_STORE_free(store);
            return;
        }
        // The flags libcurl gives the store it fills itself.
        X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        store_ = store;
    });
    return store_;
}

CURLcode HttpConnectionShare::on_ssl_context(CURL*, void* ssl_context, void* user) {
    auto* share = static_cast<HttpConnectionShare*>(user);
    auto* store = static_cast<X509_STORE*>(share->trusted_store());
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    // set1 takes a reference of its own, so freeing the context leaves the share's store alive.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), store);
    return CURLE_OK;
}

}  // namespace zemlo::download
