// Command URLs as the web application's pages raise them, for tests that let the reference
// service's page raise one through its test control.
#pragma once

#include <string>

#include "platform/os/byte_encoding.h"

namespace zemlo::test {

// zmlo://download/<hex of "name||size||url||cookie||type">, the start page's download command.
inline std::string download_command(const std::string& name, std::uint64_t size,
                                    const std::string& url, const std::string& cookie,
                                    const std::string& type) {
    return "zmlo://download/" + os::bytes_to_hex(name + "||" + std::to_string(size) + "||" + url +
                                                 "||" + cookie + "||" + type);
}

}  // namespace zemlo::test
