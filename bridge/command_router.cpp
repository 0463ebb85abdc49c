/*
 * Turns a command text into one call on CommandActions. parse_command_url cuts the text into
 * action and payload, route_command picks the branch whose name equals the action, and the two
 * branches with packed fields run the payload through decode_field_list and check the field count
 * before they call anything. The RouteOutcome tells the caller which of these steps the command
 * reached.
 */
#include "bridge/command_router.h"

#include "bridge/pattern.h"
#include "platform/os/ascii_text.h"
#include "platform/os/byte_encoding.h"
#include "platform/os/utf8_text.h"

namespace zemlo::bridge {
namespace {

constexpr std::string_view kGrammar = "^(zmlo://)([a-zA-Z0-9_]+)/(.*)$";
constexpr std::string_view kFieldSeparator = "||";
constexpr std::string_view kTaskAddedToast = "已添加下载";
constexpr int kTaskAddedToastSeconds = 3;
constexpr std::size_t kDownloadFields = 5;
constexpr std::size_t kPlayFields = 4;

// Gives one field more than there are separators, so an empty field keeps its place: "a||||b"
// becomes "a", "" and "b", and an empty text becomes one empty field. Callers rely on this, as
// they find fields by position.
std::vector<std::string> split_fields(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(kFieldSeparator, start);
        if (at == std::string_view::npos) {
            fields.emplace_back(text.substr(start));
            return fields;
        }
        fields.emplace_back(text.substr(start, at - start));
        start = at + kFieldSeparator.size();
    }
}

}  // namespace

std::optional<CommandUrl> parse_command_url(std::string_view text) {
    // Made valid here, so the offsets the pattern reports are offsets into `subject`.
    const std::string subject = os::to_valid_utf8(text);
    Pattern pattern;
    PatternOptions options;
    options.all_matches = false;  // the first match is the command
    if (!pattern.run_pattern(kGrammar, subject, options) || pattern.match_count() == 0) {
        return std::nullopt;
    }
    // Without an offset for group 3 the size of `subject` stands in; substr accepts that position
    // and gives an empty payload_to_end.
    const std::size_t payload_at = pattern.group_offset(1, 3).value_or(subject.size());
    return CommandUrl{pattern.group_text(1, 2), pattern.group_text(1, 3),
                      subject.substr(payload_at)};
}

// For example "617C7C62" gives the bytes "a||b" and so the fields "a" and "b".
std::vector<std::string> decode_field_list(std::string_view payload) {
    std::string bytes = os::hex_to_bytes(payload);
    // The payload is a text: it ends at its first zero byte.
    if (const std::size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
    return split_fields(os::to_valid_utf8(bytes));
}

// Has to name the same actions as the branches of route_command that pass `answer` on.
bool command_has_answer(std::string_view text) {
    const auto command = parse_command_url(text);
    return command && command->action == "ajax";
}

RouteOutcome route_command(std::string_view text, std::string_view save_path,
                           CommandActions& actions, const PageAnswer& answer) {
    const auto command = parse_command_url(text);
    if (!command) return RouteOutcome::kIgnored;
    const std::string& action = command->action;

    if (action == "download") {
        const auto fields = decode_field_list(command->payload_to_end);
        // Guards the indexing below, which reaches fields[4]. Fields beyond the fifth are ignored.
        if (fields.size() < kDownloadFields) return RouteOutcome::kIncompleteFields;
        AddTaskRequest task;
        task.save_path = std::string(save_path);
        task.file_name = fields[0];
        task.file_type = fields[4];
        task.file_size = os::leading_integer(fields[1]);
        task.url = fields[2];
        task.cookie = fields[3];
        actions.add_task(task);
        actions.show_toast(std::string(kTaskAddedToast), false, kTaskAddedToastSeconds);
        return RouteOutcome::kCarriedOut;
    }
    if (action == "play") {
        const auto fields = decode_field_list(command->payload_to_end);
        // The second field is counted but not passed on; it keeps the URL at index 2 and the
        // cookie at index 3.
        if (fields.size() < kPlayFields) return RouteOutcome::kIncompleteFields;
        actions.play(fields[0], fields[2], fields[3]);
        return RouteOutcome::kCarriedOut;
    }
    if (action == "batch_download") {
        if (command->payload == "start") {
            actions.show_batch_download_window();
            return RouteOutcome::kCarriedOut;
        }
        return command->payload == "end" ? RouteOutcome::kCarriedOut : RouteOutcome::kIgnored;
    }
    if (action == "ajax") {
        actions.proxy_ajax(command->payload, answer);
        return RouteOutcome::kCarriedOut;
    }
    if (action == "init_device_id") {
        actions.init_device_id();
        return RouteOutcome::kCarriedOut;
    }
    return RouteOutcome::kIgnored;
}

}  // namespace zemlo::bridge
