// The commands of `linkward`: "set" associates `magnet:` links with the Zemlo program beside
// it, "del" blanks the association, "get" records in the settings file whether the
// association points at that program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/association_store.h"
#include "settings/file_locations.h"

namespace zemlo::linkward {

enum class Command { kSet, kDel, kGet };

// The command named by the first argument, compared exactly ("SET" is no command); nullopt
// for none or anything else. Further arguments are ignored.
std::optional<Command> parse_command(int argc, const char* const* argv);

// How a command went. `error` says what failed, for standard error; Zemlo itself learns the
// outcome only through "get".
struct CommandResult {
    bool ok = true;
    std::string error;
};

// Whether desktop openers can start a program at `program`: not when the path holds a line
// feed or carriage return (an opener reading the entry's Exec line by line would start
// another program with the rest of the path as its argument) or "%" (openers look the
// program up before they turn "%%" back into "%", so they find nothing).
bool startable_by_openers(std::string_view program);

// Runs `command` for the installation whose files are `files`: the program the association
// points at is Zemlo in the program folder (the installed program itself, never a copy);
// "set" refuses, changing nothing, a path that is not startable_by_openers; "get" writes
// system/is_union_magnet of the settings file: "1" when the association points at that path
// byte for byte, else "0".
CommandResult run_command(Command command, const FileLocations& files,
                          os::AssociationStore& store);

}  // namespace zemlo::linkward
