// The command router: takes a command URL raised by the page, zmlo://<action>/<payload>,
// and hands the request to the part of the program that serves it (CommandActions). It
// answers nothing to the page and keeps no state between commands.
//
// Thread: the UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_actions.h"

namespace zemlo::bridge {

struct CommandUrl {
    std::string action;   // ASCII letters, digits and underscores
    std::string payload;  // as received, up to the end of its line; may be empty
    // The payload with everything after it to the end of the text: what the hex-packed
    // actions decode, so a payload the page broke into lines is read whole.
    std::string payload_to_end;
};

// The first match of "^(zmlo://)([a-zA-Z0-9_]+)/(.*)$" in `text`, matched without regard to
// case and line by line (a line ends at CR, LF or CRLF); nullopt when nothing matches. Bytes
// that are not UTF-8 read as "?".
std::optional<CommandUrl> parse_command_url(std::string_view text);

// Decodes the hex-packed field list of `download` and `play`: os::hex_to_bytes (CRLF pairs and
// blanks removed, other non-hex characters count 0, an odd last digit dropped), the bytes
// taken as text up to the first zero byte, read as UTF-8 (an invalid sequence becomes "?"),
// split at every "||" into fields.
std::vector<std::string> decode_field_list(std::string_view payload);

enum class RouteOutcome {
    kIgnored,           // not a command URL, an unknown action or an unknown payload
    kCarriedOut,        // handed on (or, for batch_download/end, nothing further to do)
    kIncompleteFields,  // a download with fewer than 5 fields or a play with fewer than 4
};

// Routes one command text. Actions are compared exactly, letter case included. `download`
// and `play` decode the payload together with the lines after it (payload_to_end): the
// decoding removes the CRLF pairs, so a payload broken into CRLF lines gives the same fields,
// and a lone CR or LF counts as a digit 0, as every other character that is no hex digit.
//
//   download       -> add_task (empty id, Waiting, `save_path`, fields 1, 5, 2, 3, progress
//                     0, field 4, persist), then the toast "已添加下载" for 3 seconds;
//   play           -> play (fields 1, 3, 4);
//   batch_download -> "start": show_batch_download_window; "end": nothing; other: ignored;
//   ajax           -> proxy_ajax with the raw payload and `answer`, the road back to the
//                     page that raised it;
//   init_device_id -> init_device_id.
// A download or play whose field list is too short is not carried out and shows nothing:
// no fields are made up, and the result tells the caller.
// `save_path` is the folder new downloads go to (the `save_path` setting).
RouteOutcome route_command(std::string_view text, std::string_view save_path,
                           CommandActions& actions, const PageAnswer& answer = {});

// True when the command `text` is answered later, on the road back to the page (`ajax`).
bool command_has_answer(std::string_view text);

}  // namespace zemlo::bridge
