// The whole file's SHA-256: as a server states it in a response's headers, and as computed from
// the file on disk, so a finished download can be checked before it takes its final name.
//
// A server states it in one of two fields:
// - `Repr-Digest` (RFC 9530): a structured-field dictionary (RFC 8941) from algorithm to byte
//   sequence, "sha-256=:<Base64>:, sha-512=:<Base64>:". The digest is of the representation,
//   so a 206 answer carries the whole file's too. Parsed strictly: a field that is not a valid
//   dictionary counts as absent, as RFC 8941 says.
// - `Digest` (RFC 3230, the older form): a comma-separated list "SHA-256=<Base64>, MD5=<Base64>",
//   the algorithm name case-insensitive.
// `Content-Digest` is of the bytes of that one answer (a range's, for a 206), never the file's,
// and is not read.
//
// Threads: free functions without shared state; a FileSha256 belongs to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace zemlo::download {

using Sha256Digest = std::array<unsigned char, 32>;

// The sha-256 member of a `Repr-Digest` field value (several field lines joined with ", ");
// nullopt when the value is not a valid dictionary, has no sha-256 member, or that member is
// not a byte sequence of exactly 32 bytes. A repeated member counts with its last value.
std::optional<Sha256Digest> sha256_from_repr_digest(std::string_view value);

// The first SHA-256 entry of a `Digest` field value whose Base64 text decodes to 32 bytes;
// nullopt when there is none.
std::optional<Sha256Digest> sha256_from_digest(std::string_view value);

// The whole file's SHA-256 stated in a raw response header block (the status line, then
// "Name: value" lines ending in CRLF or LF): from `Repr-Digest` when it gives one, else from
// `Digest`. Field names are matched case-insensitively; lines of the same field are joined.
std::optional<Sha256Digest> sha256_from_headers(std::string_view block);

// True when the hashing must end at once (a stop); checked before every block read.
using DigestAbortCheck = std::function<bool()>;

// SHA-256 of a file's leading bytes, computed as they become final: each advance hashes the
// bytes from where the previous one ended, so a file can be hashed in steps while it is still
// being written past that point, and the last step at the finish is short. Reads go through
// pread (the descriptor's offset is left alone) in blocks of kBlockSize, with the kernel told
// the reads are sequential.
class FileSha256 {
  public:
    static constexpr std::size_t kBlockSize = 1024 * 1024;

    FileSha256();
    ~FileSha256();
    FileSha256(FileSha256&&) noexcept;
    FileSha256& operator=(FileSha256&&) noexcept;

    // Hashes the bytes of `fd` from hashed() up to `end` (exclusive). True when hashed() has
    // reached `end`; false when the file ends before it, a read fails, or `abort` says so.
    // Whatever was read is hashed either way, so a later call goes on from hashed().
    bool advance(int fd, std::int64_t end, const DigestAbortCheck& abort = {});
    // Hashes the bytes of `fd` from hashed() to its end. False when a read fails or `abort`
    // says so.
    bool advance_to_end(int fd, const DigestAbortCheck& abort = {});

    // Bytes hashed so far.
    std::int64_t hashed() const { return hashed_; }

    // The digest of the hashed() bytes; nullopt only when the crypto library fails. The object
    // starts over afterwards (nothing hashed).
    std::optional<Sha256Digest> finish();

  private:
    bool feed(int fd, std::optional<std::int64_t> end, const DigestAbortCheck& abort);

    struct State;
    std::unique_ptr<State> state_;
    std::int64_t hashed_ = 0;
};

// SHA-256 of the whole file open as `fd`, read from its first byte to its end; nullopt when a
// read fails or `abort` ends it.
std::optional<Sha256Digest> sha256_of_file(int fd, const DigestAbortCheck& abort = {});

// The same for the regular file at `path` (not followed when it is a symbolic link); nullopt
// also when it cannot be opened or is not a regular file.
std::optional<Sha256Digest> sha256_of_file(const std::filesystem::path& path,
                                           const DigestAbortCheck& abort = {});

}  // namespace zemlo::download
