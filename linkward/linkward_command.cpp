/*
 * Turns the first argument into a command and runs it for one path, Zemlo in the program folder.
 * Set and del act on the store and pass its result on, while get compares the store's program with
 * that path and writes the answer to the settings file.
 */
#include "linkward/linkward_command.h"

#include "platform/os/ini_file.h"

namespace zemlo::linkward {

bool startable_by_openers(std::string_view program) {
    return program.find_first_of("\n\r%") == std::string_view::npos;
}

std::optional<Command> parse_command(int argc, const char* const* argv) {
    // The null test comes before the string_view is built, since its constructor would read
    // through a null pointer.
    if (argc < 2 || !argv[1]) return std::nullopt;
    const std::string_view word = argv[1];
    if (word == "set") return Command::kSet;
    if (word == "del") return Command::kDel;
    if (word == "get") return Command::kGet;
    return std::nullopt;
}

CommandResult run_command(Command command, const FileLocations& files,
                          os::AssociationStore& store) {
    const std::filesystem::path program = files.program_folder / "Zemlo";
    switch (command) {
        case Command::kSet: {
            if (!startable_by_openers(program.string())) {
                return {false, "the program path " + program.string() +
                                   " holds a line break or \"%\", so no opener can start it; "
                                   "nothing was changed"};
            }
            const os::StoreResult result = store.set(program);
            return {result.ok, result.error};
        }
        case Command::kDel: {
            const os::StoreResult result = store.blank();
            return {result.ok, result.error};
        }
        case Command::kGet: {
            const bool ours = store.associated_program() == program.string();
            const std::filesystem::path& config = files.config;
            // An association that points elsewhere is still a successful get: "0" is written and
            // ok stays true. Only a failed write counts as an error.
            if (!os::IniFile(config).write("system", "is_union_magnet", ours ? "1" : "0")) {
                return {false, "cannot write " + config.string()};
            }
            return {};
        }
    }
    return {};
}

}  // namespace zemlo::linkward
