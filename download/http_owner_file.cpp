/*
 * Stores who owns a download as a short text record and reads it back strictly. Encoding puts a
 * fixed first line before key lines whose values are hex. Decoding consumes the same lines in the
 * same order from the front of one shrinking view, and gives no record at the first mismatch. The
 * file functions wrap this pair around the own_file.h helpers, so the text format stays separate
 * from disk access.
 */
#include "download/http_owner_file.h"

#include <unistd.h>

#include "download/helper_name.h"
#include "download/own_file.h"
#include "platform/os/ascii_text.h"

namespace zemlo::download {
namespace {

constexpr std::string_view kMagic = "zemlo-owner 1";
constexpr std::size_t kMaxRecord = 64 * 1024;

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // The unsigned value matters here: a negative char would give a negative index. Byte 0x2f
        // becomes "2" then "f".
        out.push_back(kDigits[u >> 4]);
        out.push_back(kDigits[u & 15]);
    }
    return out;
}

// Empty input gives an empty string, not nullopt, so an empty validator survives the round trip.
std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = os::hex_digit_value(hex[i]);
        const int lo = os::hex_digit_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// The value of the line "<key> <hex>" at `text`'s start; the line is consumed.
std::optional<std::string> take_line(std::string_view& text, std::string_view key) {
    // A line without its newline is refused, so a record cut off in its last line does not decode.
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // The length test comes first because line[key.size()] is read afterwards. "validator " with
    // nothing after the space has 10 characters, 9 + 1, and passes as an empty value.
    if (line.size() < key.size() + 1 || line.substr(0, key.size()) != key ||
        line[key.size()] != ' ') {
        return std::nullopt;
    }
    return from_hex(line.substr(key.size() + 1));
}

}  // namespace

std::filesystem::path http_owner_path(const std::string& save_path, const std::string& name) {
    return std::filesystem::path(save_path + helper_file_name(name, kOwnerSuffix));
}

std::string encode_owner_record(const OwnerRecord& record) {
    // Hex keeps a newline or space inside a value from being taken for the record's own
    // separators.
    return std::string(kMagic) + "\ntask " + to_hex(record.task_id) + "\nvalidator " +
           to_hex(record.validator) + "\n" +
           (record.finished_name.empty() ? std::string()
                                         : "finished " + to_hex(record.finished_name) + "\n");
}

std::optional<OwnerRecord> decode_owner_record(std::string_view text) {
    if (text.substr(0, kMagic.size()) != kMagic || text.size() <= kMagic.size() ||
        text[kMagic.size()] != '\n') {
        return std::nullopt;
    }
    text.remove_prefix(kMagic.size() + 1);
    OwnerRecord record;
    auto id = take_line(text, "task");
    if (!id) return std::nullopt;
    auto validator = take_line(text, "validator");
    if (!validator) return std::nullopt;
    if (!text.empty()) {
        auto finished = take_line(text, "finished");
        // An empty finished name is refused because the encoder leaves the line out in that case.
        // Text after this line also voids the record.
        if (!finished || finished->empty() || !text.empty()) return std::nullopt;
        record.finished_name = std::move(*finished);
    }
    record.task_id = std::move(*id);
    record.validator = std::move(*validator);
    return record;
}

std::optional<OwnerRecord> read_owner_file(const std::filesystem::path& path) {
    const std::optional<std::string> bytes = read_own_file(path, kMaxRecord);
    if (!bytes) return std::nullopt;
    return decode_owner_record(*bytes);
}

bool write_owner_file(const std::filesystem::path& path, const OwnerRecord& record) {
    return replace_own_file(path, encode_owner_record(record));
}

// The second unlink runs whatever the first returns, so a leftover temporary file goes even when
// the record is already missing.
void remove_owner_file(const std::filesystem::path& path) {
    ::unlink(path.c_str());
    ::unlink(own_temp_path(path).c_str());
}

}  // namespace zemlo::download
