/*
 * Holds a JSON document as an ordered tree and answers path queries on it with text as a script
 * engine would write it. Input passes a NUL and nesting check before the parser; a path is split
 * into steps, walked from the root, and the value found is written as JSON or as script text. The
 * public methods share the one tree: parse replaces it, extend merges into it, the rest only read.
 * A null tree marks a failed parse and yields empty results until the next successful one.
 */
#include "bridge/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zemlo::bridge {

// Objects keep their members in the order the text gave them, as a script engine does.
struct JsonReader::Root {
    // Starts as an empty object rather than null, so before any parse to_text gives "{}" and
    // extend with an empty path already has a target.
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
};

namespace {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects in `text`, counted outside strings; stops counting
// once `limit` is passed.
int nesting_depth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // An escaped character never ends the string: in "\"[" the second quote belongs to the
            // text, so the bracket after it is not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            // Returns limit + 1 at the first bracket too deep, which is all the caller needs to
            // refuse the text.
            if (deepest > limit) return deepest;
        } else if (c == ']' || c == '}') {
            // Unmatched closing brackets can take the count below zero; such text is not valid
            // JSON, so the parser refuses it afterwards.
            --depth;
        }
    }
    return deepest;
}

// A number as JavaScript's Number.prototype.toString writes it.
std::string number_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
    // Also catches negative zero, which JavaScript writes without a sign.
    if (v == 0) return "0";
    std::string sign = v < 0 ? "-" : "";
    char buf[64];
    // Shortest digits that read back as `v`, in the form d.ddde±x.
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    if (ec != std::errc()) return "";
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars accepts a leading minus but no plus, so the plus of "e+03" has to go first.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    const int k = static_cast<int>(digits.size());
    // 1234.5 arrives as "1.2345e+03": digits "12345", k = 5, exponent 3, so n = 4 and the result
    // is "1234.5".
    const int n = exponent + 1;  // position of the decimal point after the first n digits
    // Whole numbers are padded with zeros up to 21 digits: 1e20 has n = 21 and is written out in
    // full, while 1e21 has n = 22 and falls through to "1e+21".
    if (k <= n && n <= 21) return sign + digits + std::string(static_cast<std::size_t>(n - k), '0');
    if (0 < n && n <= 21) {
        return sign + digits.substr(0, static_cast<std::size_t>(n)) + "." +
               digits.substr(static_cast<std::size_t>(n));
    }
    // 0.000001 has exponent -6, so n = -5 puts five zeros before the digit; 1e-7 has n = -6 and is
    // written "1e-7".
    if (-6 < n && n <= 0)
        return sign + "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    const int e = n - 1;
    std::string out = sign + digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(e < 0 ? -e : e);
    return out;
}

std::string number_text(const Json& v) {
    // Integers are written from their 64-bit value without passing through a double, so
    // 9007199254740993 keeps its last digit. Only numbers stored as floating point take the path
    // above.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    return number_text(v.get<double>());
}

// A string as JSON.stringify writes it.
void append_quoted(std::string& out, const std::string& s) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : s) {
        // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative
        // and be taken for control characters. They are copied unchanged instead.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[u >> 4]);
                    out.push_back(kHex[u & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// JSON text of `v`, without blanks, members in their stored order. The depth of `v` is
// bounded by the parser's nesting check.
void append_json(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [name, member] : v.items()) {
                if (!first) out.push_back(',');
                first = false;
                append_quoted(out, name);
                out.push_back(':');
                append_json(out, member);
            }
            out.push_back('}');
            break;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : v) {
                if (!first) out.push_back(',');
                first = false;
                append_json(out, element);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::string:
            append_quoted(out, v.get_ref<const std::string&>());
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            out += number_text(v);
            break;
        default:
            out += "null";
            break;
    }
}

// The JavaScript text form of `v` (String(v)); null gives empty text.
void append_script_text(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object:
            out += "[object Object]";
            break;
        case Json::value_t::array: {
            bool first = true;
            // Nested arrays flatten into the same comma list and null adds nothing between its
            // commas: [1,[2,3],null] gives "1,2,3,".
            for (const auto& element : v) {
                if (!first) out.push_back(',');
                first = false;
                append_script_text(out, element);
            }
            break;
        }
        case Json::value_t::string:
            out += v.get_ref<const std::string&>();
            break;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            out += number_text(v);
            break;
        default:
            break;
    }
}

// One step of a path: a member name or an array index.
using PathStep = std::variant<std::string, std::size_t>;

// Splits "a.b[2].c" into its steps; nullopt for a malformed path ("a..b", "a.", "[x]").
std::optional<std::vector<PathStep>> parse_path(std::string_view path) {
    std::vector<PathStep> steps;
    std::size_t i = 0;
    bool need_name = false;  // after a "."
    while (i < path.size()) {
        if (path[i] == '[') {
            // A bracket follows a name or another bracket directly, or opens the path; "a.[0]" is
            // refused.
            if (need_name) return std::nullopt;
            const std::size_t close = path.find(']', i);
            if (close == std::string_view::npos || close == i + 1) return std::nullopt;
            std::size_t index = 0;
            const char* first = path.data() + i + 1;
            const char* last = path.data() + close;
            auto [ptr, ec] = std::from_chars(first, last, index);
            // The whole text between the brackets must be digits that fit the index type, so
            // "[1a]", "[-1]" and an overflowing number are refused.
            if (ec != std::errc() || ptr != last) return std::nullopt;
            steps.emplace_back(index);
            i = close + 1;
        } else {
            // After a step only "." or "[" may follow. The dot is consumed in a pass of its own
            // and leaves need_name set, so "a..b" then meets an empty name and "a." ends with the
            // flag still set; both are refused.
            if (!steps.empty() && !need_name) {
                if (path[i] != '.') return std::nullopt;
                ++i;
                need_name = true;
                continue;
            }
            // A name runs to the next "." or "[", so a member whose own name contains one of these
            // cannot be reached by a path.
            std::size_t end = i;
            while (end < path.size() && path[end] != '.' && path[end] != '[') ++end;
            if (end == i) return std::nullopt;
            steps.emplace_back(std::string(path.substr(i, end - i)));
            i = end;
            need_name = false;
        }
    }
    if (need_name) return std::nullopt;
    // An empty path gives no steps, which stands for the root itself.
    return steps;
}

// The value at `steps` below `root`, or nullptr when they lead nowhere. `JsonT` is Json or
// const Json.
template <typename JsonT>
JsonT* find(JsonT& root, const std::vector<PathStep>& steps) {
    JsonT* at = &root;
    for (const PathStep& step : steps) {
        if (const auto* name = std::get_if<std::string>(&step)) {
            if (!at->is_object()) return nullptr;
            auto it = at->find(*name);
            if (it == at->end()) return nullptr;
            at = &*it;
        } else {
            const std::size_t index = std::get<std::size_t>(step);
            if (!at->is_array() || index >= at->size()) return nullptr;
            at = &(*at)[index];
        }
    }
    return at;
}

// A malformed path and one that leads nowhere both give nullptr, so callers cannot tell them
// apart.
const Json* find(const Json& root, std::string_view path) {
    const auto steps = parse_path(path);
    if (!steps) return nullptr;
    return find(root, *steps);
}

// `text` parsed strictly as JSON, nested at most `max_depth` arrays and objects deep;
// nullopt when it does not parse or is nested deeper.
std::optional<Json> parse_strict(std::string_view text, int max_depth) {
    // A zero byte is never valid JSON (the parser would take it for the end of the text).
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // This bound also limits the recursion of the writers and of merge_into, which check no depth
    // themselves.
    if (nesting_depth(text, max_depth) > max_depth) return std::nullopt;
    // With exceptions off, a syntax error comes back as a discarded value, tested below.
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                              /*ignore_comments=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

bool same_container_kind(const Json& a, const Json& b) {
    return (a.is_array() && b.is_array()) || (a.is_object() && b.is_object());
}

// Merges `source` into `target` (both arrays or both objects) by the rules of
// JsonReader::extend. The recursion is bounded by the depth checked before.
void merge_into(Json& target, const Json& source) {
    if (target.is_array()) {
        for (const auto& element : source) target.push_back(element);
        return;
    }
    // Members that are absent are added, strings and booleans are replaced, and two containers of
    // one kind are merged. Everything else keeps the old value, numbers and null included:
    // {"a":1,"b":"x"} extended by {"a":2,"b":3,"c":4} becomes {"a":1,"b":3,"c":4}.
    for (const auto& [name, value] : source.items()) {
        auto it = target.find(name);
        if (it == target.end()) {
            target[name] = value;
        } else if (it->is_string() || it->is_boolean()) {
            *it = value;
        } else if (same_container_kind(*it, value)) {
            merge_into(*it, value);
        }
    }
}

}  // namespace

JsonReader::JsonReader(std::string root_name)
    : root_name_(std::move(root_name)), root_(std::make_unique<Root>()) {}
// Defaulted here, where Root is a complete type, as deleting through root_ requires. A moved-from
// reader has no tree left and may only be assigned to or destroyed, since the methods use root_
// unchecked.
JsonReader::JsonReader(JsonReader&&) noexcept = default;
JsonReader& JsonReader::operator=(JsonReader&&) noexcept = default;
JsonReader::~JsonReader() = default;

JsonReader JsonReader::create(std::string_view root_name) {
    return JsonReader(std::string(root_name));
}

bool JsonReader::parse(std::string_view text) {
    // Cleared first, so after a failure queries do not answer from the previous document. The text
    // "null" counts as a failure too.
    root_->value = nullptr;
    std::optional<Json> parsed = parse_strict(text, kMaxDepth);
    if (!parsed || parsed->is_null()) return false;
    root_->value = std::move(*parsed);
    return true;
}

std::string JsonReader::get_text(std::string_view path, bool json) const {
    if (root_->value.is_null()) return std::string();
    const Json* value = find(root_->value, path);
    if (!value) return std::string();
    std::string out;
    // The two forms differ most for null: a member that is null gives "null" as JSON but empty
    // text otherwise, the same as a missing member.
    if (json) {
        append_json(out, *value);
    } else {
        append_script_text(out, *value);
    }
    return out;
}

std::string JsonReader::to_text() const {
    if (root_->value.is_null()) return std::string();
    std::string out;
    append_json(out, root_->value);
    return out;
}

std::size_t JsonReader::count(std::string_view path) const {
    // No test for a null tree is needed: it is neither an array nor an object, so every path ends
    // in 0.
    const Json* value = find(root_->value, path);
    return value && value->is_array() ? value->size() : 0;
}

std::string JsonReader::member_names(std::string_view path) const {
    const Json* value = find(root_->value, path);
    if (!value || !value->is_object()) return std::string();
    std::string out;
    bool first = true;
    // Names come in stored order and unescaped, one per line, with no line end after the last.
    for (const auto& [name, member] : value->items()) {
        if (!first) out += "\r\n";
        first = false;
        out += name;
    }
    return out;
}

bool JsonReader::extend(std::string_view path, std::string_view source) {
    const auto steps = parse_path(path);
    if (!steps) return false;
    Json* target = find(root_->value, *steps);
    // Also refuses the null tree left by a failed parse, so extending works again only after a
    // successful one.
    if (!target || !(target->is_array() || target->is_object())) return false;
    // The source's root stands where the target is, `steps` levels below the root.
    const int room = kMaxDepth - static_cast<int>(steps->size());
    const std::optional<Json> parsed = parse_strict(source, room);
    // Everything is checked before the merge starts, so a refused source leaves the tree
    // unchanged.
    if (!parsed || !same_container_kind(*target, *parsed)) return false;
    merge_into(*target, *parsed);
    return true;
}

}  // namespace zemlo::bridge
