#include "player/player_argument.h"

#include "platform/os/text_codec.h"

namespace zemlo::player {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::variant<PlayRequest, ArgumentError> decode_player_argument(std::string_view argument) {
    if (argument.empty() || argument.size() % 2 != 0) return ArgumentError::BadHex;
    std::string gbk;
    gbk.reserve(argument.size() / 2);
    for (std::size_t i = 0; i < argument.size(); i += 2) {
        int high = hex_value(argument[i]);
        int low = hex_value(argument[i + 1]);
        if (high < 0 || low < 0) return ArgumentError::BadHex;
        gbk.push_back(static_cast<char>(high << 4 | low));
    }
    std::string text = os::gbk_to_utf8(gbk);
    std::size_t first = text.find("||");
    if (first == std::string::npos) return ArgumentError::MissingField;
    std::size_t second = text.find("||", first + 2);
    if (second == std::string::npos) return ArgumentError::MissingField;
    PlayRequest request{text.substr(0, first), text.substr(first + 2, second - first - 2),
                        text.substr(second + 2)};
    if (request.location.empty()) return ArgumentError::MissingField;
    return request;
}

std::string_view describe(ArgumentError error) {
    switch (error) {
        case ArgumentError::BadHex:
            return "player: the argument is not a hexadecimal text";
        case ArgumentError::MissingField:
            return "player: the argument lacks a field (name||location||cookie)";
    }
    return "player: bad argument";
}

}  // namespace zemlo::player
