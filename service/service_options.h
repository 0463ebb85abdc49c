// The command line of zemlo-service:
//   zemlo-service --port N [--files DIR] [--test-control] [--update-answer none|offer|invalid|error]
//                 [--auto-login NAME] [--installation FILE]
// --port 0 picks a free port; the program prints the port it listens on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zemlo::service {

// What /client/check_update answers.
enum class UpdateAnswer {
    kNone,     // {"code":0,...}: the client is current
    kOffer,    // {"code":1,"data":{"go_url":...,"notice":...}}: a newer client exists
    kInvalid,  // a text that is not JSON
    kError,    // HTTP 500 with an empty body
};

struct ServiceOptions {
    int port = -1;
    std::optional<std::filesystem::path> files_dir;  // none: the built-in generated files
    bool test_control = false;
    UpdateAnswer update_answer = UpdateAnswer::kNone;
    // A visitor of the start page without a valid login is logged in as this user instead of
    // being sent to the login page (for unattended tests); empty: off.
    std::string auto_login;
    // The installation file whose seal separator the signed requests use; none: the file
    // `installation` beside the program.
    std::optional<std::filesystem::path> installation;
};

struct ParsedOptions {
    std::optional<ServiceOptions> options;
    std::string error;  // why the command line was refused, when options is empty
};

ParsedOptions parse_service_options(const std::vector<std::string>& args);

std::optional<UpdateAnswer> parse_update_answer_name(const std::string& name);

extern const char kServiceUsage[];

}  // namespace zemlo::service
