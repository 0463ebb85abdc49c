#include "download/content_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/os/ascii_text.h"
#include "platform/os/state_file.h"

namespace zemlo::download {
namespace {

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Base64 text (RFC 4648 alphabet) that decodes to exactly 32 bytes: 43 characters, then one
// "=" of padding, which may be left out as RFC 8941 asks parsers to accept. Any other
// character, or a wrong length, gives nullopt.
std::optional<Sha256Digest> decode_sha256_base64(std::string_view text) {
    if (text.size() == 44 && text.back() == '=') text.remove_suffix(1);
    if (text.size() != 43) return std::nullopt;
    for (char c : text) {
        if (!is_base64_char(c)) return std::nullopt;
    }
    const std::string padded = std::string(text) + "=";
    unsigned char decoded[33];  // EVP_DecodeBlock writes 3 bytes per 4 characters
    if (EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(padded.data()),
                        static_cast<int>(padded.size())) != 33) {
        return std::nullopt;
    }
    Sha256Digest digest;
    std::copy(decoded, decoded + digest.size(), digest.begin());
    return digest;
}

// A reader of structured-field values (RFC 8941, section 4.2) that goes through a dictionary
// member by member. Every bare item is checked against its grammar; only byte sequences keep
// their content, since a digest is one.
class StructuredFieldReader {
  public:
    explicit StructuredFieldReader(std::string_view text) : rest_(text) {}

    // A dictionary member: its key and, when its value is a byte sequence, the Base64 text.
    struct Member {
        std::string_view key;
        std::optional<std::string_view> bytes;
    };

    // Every member of the dictionary, in order; nullopt when the text is not a dictionary.
    std::optional<std::vector<Member>> dictionary() {
        std::vector<Member> members;
        skip_spaces();
        while (!rest_.empty()) {
            Member member;
            const auto key = read_key();
            if (!key) return std::nullopt;
            member.key = *key;
            if (take('=')) {
                if (peek() == '(') {
                    if (!inner_list()) return std::nullopt;
                } else {
                    const auto bytes = bare_item();
                    if (!bytes) return std::nullopt;
                    member.bytes = *bytes;
                }
            }
            if (!parameters()) return std::nullopt;
            members.push_back(member);
            skip_optional_whitespace();
            if (rest_.empty()) break;
            if (!take(',')) return std::nullopt;
            skip_optional_whitespace();
            if (rest_.empty()) return std::nullopt;  // a trailing comma
        }
        return members;
    }

  private:
    static bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
    static bool is_alpha(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    static bool is_tchar(char c) {
        return is_alpha(c) || is_digit(c) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    }

    char peek() const { return rest_.empty() ? '\0' : rest_.front(); }
    bool take(char c) {
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }
    void skip_spaces() {
        while (take(' ')) {
        }
    }
    void skip_optional_whitespace() {
        while (take(' ') || take('\t')) {
        }
    }
    // The longest prefix whose characters satisfy `allowed`.
    template <typename Allowed>
    std::string_view take_while(Allowed allowed) {
        std::size_t n = 0;
        while (n < rest_.size() && allowed(rest_[n])) ++n;
        const std::string_view taken = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return taken;
    }

    // key = ( lcalpha / "*" ) *( lcalpha / DIGIT / "_" / "-" / "." / "*" )
    std::optional<std::string_view> read_key() {
        if (!is_lower(peek()) && peek() != '*') return std::nullopt;
        return take_while([](char c) {
            return is_lower(c) || is_digit(c) || c == '_' || c == '-' || c == '.' || c == '*';
        });
    }

    // A bare item. Its Base64 text for a byte sequence, nullopt-in-optional for any other
    // valid item, nullopt when it is none.
    std::optional<std::optional<std::string_view>> bare_item() {
        const char c = peek();
        if (c == ':') {
            rest_.remove_prefix(1);
            const std::string_view text =
                take_while([](char ch) { return is_base64_char(ch) || ch == '='; });
            if (!take(':')) return std::nullopt;
            return std::optional<std::string_view>(text);
        }
        bool valid = false;
        if (c == '-' || is_digit(c)) {
            valid = number();
        } else if (c == '"') {
            valid = string();
        } else if (c == '*' || is_alpha(c)) {
            take_while([](char ch) { return is_tchar(ch) || ch == ':' || ch == '/'; });
            valid = true;
        } else if (c == '?') {
            rest_.remove_prefix(1);
            valid = take('0') || take('1');
        }
        if (!valid) return std::nullopt;
        return std::optional<std::string_view>();
    }

    // Integer: up to 15 digits; decimal: up to 12 digits, ".", 1 to 3 digits.
    bool number() {
        take('-');
        const std::size_t whole = take_while(is_digit).size();
        if (whole == 0) return false;
        if (!take('.')) return whole <= 15;
        const std::size_t fraction = take_while(is_digit).size();
        return whole <= 12 && fraction >= 1 && fraction <= 3;
    }

    // A string: printable ASCII between quotes, "\" only before "\" or a quote.
    bool string() {
        rest_.remove_prefix(1);
        while (!rest_.empty()) {
            const char c = rest_.front();
            rest_.remove_prefix(1);
            if (c == '"') return true;
            if (c == '\\') {
                if (!take('\\') && !take('"')) return false;
            } else if (c < 0x20 || c > 0x7e) {
                return false;
            }
        }
        return false;
    }

    // *( ";" *SP key [ "=" bare-item ] )
    bool parameters() {
        while (take(';')) {
            skip_spaces();
            if (!read_key()) return false;
            if (take('=') && !bare_item()) return false;
        }
        return true;
    }

    // "(" *SP [ item *( 1*SP item ) *SP ] ")" parameters
    bool inner_list() {
        rest_.remove_prefix(1);
        for (;;) {
            skip_spaces();
            if (take(')')) return parameters();
            if (!bare_item() || !parameters()) return false;
            if (peek() != ' ' && peek() != ')') return false;
        }
    }

    std::string_view rest_;
};

// The value of every field line named `name` in `block`, joined with `separator`; nullopt when
// there is none. A line that starts with a blank continues the field before it.
std::optional<std::string> field_value(std::string_view block, std::string_view name,
                                       std::string_view separator) {
    std::optional<std::string> value;
    bool in_field = false;
    bool first_line = true;  // the status line
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        std::string_view line = block.substr(0, end);
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first_line) {
            first_line = false;
            continue;
        }
        if (line.empty()) break;  // the end of the header block
        if (os::is_blank(line.front())) {
            if (in_field) *value += " " + std::string(os::trim_blanks(line));
            continue;
        }
        const std::size_t colon = line.find(':');
        in_field =
            colon != std::string_view::npos && os::equals_caseless(line.substr(0, colon), name);
        if (!in_field) continue;
        const std::string_view text = os::trim_blanks(line.substr(colon + 1));
        if (value) {
            *value += separator;
        } else {
            value.emplace();
        }
        *value += text;
    }
    return value;
}

}  // namespace

std::optional<Sha256Digest> sha256_from_repr_digest(std::string_view value) {
    const auto members = StructuredFieldReader(value).dictionary();
    if (!members) return std::nullopt;
    // The last member of a key is the one that counts.
    std::optional<Sha256Digest> digest;
    for (const auto& member : *members) {
        if (member.key != "sha-256") continue;
        digest = member.bytes ? decode_sha256_base64(*member.bytes) : std::nullopt;
    }
    return digest;
}

std::optional<Sha256Digest> sha256_from_digest(std::string_view value) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view entry = value.substr(0, comma);
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        if (!os::equals_caseless(os::trim_blanks(entry.substr(0, equals)), "sha-256")) continue;
        if (auto digest = decode_sha256_base64(os::trim_blanks(entry.substr(equals + 1)))) {
            return digest;
        }
    }
    return std::nullopt;
}

std::optional<Sha256Digest> sha256_from_headers(std::string_view block) {
    if (const auto repr = field_value(block, "Repr-Digest", ", ")) {
        if (auto digest = sha256_from_repr_digest(*repr)) return digest;
    }
    if (const auto legacy = field_value(block, "Digest", ",")) return sha256_from_digest(*legacy);
    return std::nullopt;
}

struct FileSha256::State {
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> context{EVP_MD_CTX_new()};
    std::unique_ptr<unsigned char[]> buffer;  // kBlockSize bytes, made at the first read
    bool started = false;                     // the context is initialised
};

FileSha256::FileSha256() : state_(std::make_unique<State>()) {}
FileSha256::~FileSha256() = default;
FileSha256::FileSha256(FileSha256&&) noexcept = default;
FileSha256& FileSha256::operator=(FileSha256&&) noexcept = default;

bool FileSha256::advance(int fd, std::int64_t end, const DigestAbortCheck& abort) {
    return feed(fd, end, abort);
}

bool FileSha256::advance_to_end(int fd, const DigestAbortCheck& abort) {
    return feed(fd, std::nullopt, abort);
}

bool FileSha256::feed(int fd, std::optional<std::int64_t> end, const DigestAbortCheck& abort) {
    if (!state_ || !state_->context) return false;  // moved from, or no context to be had
    State& s = *state_;
    if (!s.started) {
        if (EVP_DigestInit_ex(s.context.get(), EVP_sha256(), nullptr) != 1) return false;
        s.started = true;
    }
    if (!s.buffer) s.buffer = std::make_unique<unsigned char[]>(kBlockSize);
    const off_t advice_length = end ? static_cast<off_t>(*end - hashed_) : 0;  // 0: to the end
    if (!end || *end > hashed_) {
        ::posix_fadvise(fd, static_cast<off_t>(hashed_), advice_length, POSIX_FADV_SEQUENTIAL);
    }
    while (!end || hashed_ < *end) {
        if (abort && abort()) return false;
        std::size_t want = kBlockSize;
        if (end) want = static_cast<std::size_t>(std::min<std::int64_t>(*end - hashed_, want));
        const ssize_t n = ::pread(fd, s.buffer.get(), want, static_cast<off_t>(hashed_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return !end;  // the file's end
        if (EVP_DigestUpdate(s.context.get(), s.buffer.get(), static_cast<std::size_t>(n)) != 1) {
            return false;
        }
        hashed_ += n;
    }
    return true;
}

std::optional<Sha256Digest> FileSha256::finish() {
    if (!state_) return std::nullopt;
    State& s = *state_;
    Sha256Digest digest{};
    unsigned int length = 0;
    const bool ok = s.context &&
                    (s.started || EVP_DigestInit_ex(s.context.get(), EVP_sha256(), nullptr) == 1) &&
                    EVP_DigestFinal_ex(s.context.get(), digest.data(), &length) == 1 &&
                    length == digest.size();
    s.started = false;
    s.buffer.reset();
    hashed_ = 0;
    if (!ok) return std::nullopt;
    return digest;
}

std::optional<Sha256Digest> sha256_of_file(int fd, const DigestAbortCheck& abort) {
    FileSha256 hash;
    if (!hash.advance_to_end(fd, abort)) return std::nullopt;
    return hash.finish();
}

std::optional<Sha256Digest> sha256_of_file(const std::filesystem::path& path,
                                           const DigestAbortCheck& abort) {
    const int fd = os::open_regular_file(path, O_RDONLY, 0, os::Links::kRefuse);
    if (fd < 0) return std::nullopt;
    auto digest = sha256_of_file(fd, abort);
    ::close(fd);
    return digest;
}

}  // namespace zemlo::download
