/*
 * Hashes a file's bytes with SHA-256 in bounded chunks and shares the result between threads
 * through futures kept by entity tag. The first caller for a tag registers a future under the
 * mutex, hashes with the mutex released and then fulfils the promise. Later callers copy that
 * future and wait on it outside the lock. A failure reaches those already waiting, and its entry
 * is then removed.
 */
#include "service/file_digests.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "platform/os/byte_encoding.h"

namespace zemlo::service {
namespace {

constexpr std::size_t kReadChunk = 1 << 20;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<std::string> compute_repr_digest(const CatalogFile& file) {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    std::string chunk;
    // A file of 2.5 MiB is read in steps of 1, 1 and 0.5 MiB; an empty one skips the loop and gets
    // the digest of no bytes.
    for (std::uint64_t offset = 0; offset < file.size;) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(kReadChunk, file.size - offset));
        if (!file.read(offset, length, chunk) || chunk.size() != length) return std::nullopt;
        if (EVP_DigestUpdate(context.get(), chunk.data(), chunk.size()) != 1) return std::nullopt;
        offset += length;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digest_size) != 1) return std::nullopt;
    return "sha-256=:" +
           os::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), digest_size)) +
           ":";
}

std::optional<std::string> FileDigests::repr_digest(const CatalogFile& file) {
    if (file.generated && file.size > kMaxGeneratedSize) return std::nullopt;
    std::promise<std::optional<std::string>> computed;
    Digest digest;
    bool mine = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = digests_.find(file.etag);
        if (found != digests_.end()) {
            digest = found->second;
        } else {
            mine = true;
            digest = computed.get_future().share();
            digests_.emplace(file.etag, digest);
            order_.push_back(file.etag);
            // Waiters hold their own copy of the shared future, so dropping an entry that is still
            // being computed does not cut them off.
            while (order_.size() > kMaxEntries) {
                digests_.erase(order_.front());
                order_.pop_front();
            }
        }
    }
    if (!mine) return digest.get();
    const std::optional<std::string> value = compute_repr_digest(file);
    computed.set_value(value);
    if (!value) {
        // A read error says nothing lasting about the file: the next request tries again.
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = digests_.find(file.etag);
        // By now the entry may belong to another caller, if this one was evicted and the tag
        // registered again. The zero wait keeps get() from blocking with the mutex held.
        if (found != digests_.end() &&
            found->second.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
            !found->second.get()) {
            digests_.erase(found);
        }
    }
    return value;
}

}  // namespace zemlo::service
