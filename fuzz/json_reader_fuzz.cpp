// Fuzzes the JSON reader on arbitrary bytes: the first line is a path, the rest the JSON text.
// Checks that a parsed document prints as JSON that reads back to the same text, and that a
// value read as JSON parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/json_reader.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view path =
        line_end == std::string_view::npos ? "" : input.substr(0, line_end);
    const std::string_view text =
        line_end == std::string_view::npos ? input : input.substr(line_end + 1);

    auto reader = zemlo::bridge::JsonReader::create("da");
    if (!reader.parse(text)) {
        check(reader.to_text().empty());
        check(reader.get_text(path).empty());
        return 0;
    }
    const std::string printed = reader.to_text();
    auto again = zemlo::bridge::JsonReader::create("da");
    check(again.parse(printed));
    check(again.to_text() == printed);

    (void)reader.get_text(path);
    const std::string value = reader.get_text(path, true);
    if (!value.empty() && value != "null") {
        auto part = zemlo::bridge::JsonReader::create("v");
        check(part.parse(value));
        check(part.to_text() == value);
    }
    return 0;
}
