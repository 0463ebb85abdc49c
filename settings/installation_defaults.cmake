# Checks the build's installation defaults when the build is configured, so a malformed value
# never reaches the program: the service base URL must be an http(s) URL ending in "/" without
# blanks, quotes or backslashes; the seal separator exactly 8 hex digits (its 4 bytes).
function(zemlo_check_installation_defaults base_url separator)
    if(NOT base_url MATCHES "^https?://[^ \t\r\n\"\\\\]+/$")
        message(FATAL_ERROR "ZEMLO_SERVICE_BASE_URL must be an http or https URL ending in \"/\" "
                            "without blanks, quotes or backslashes, not \"${base_url}\"")
    endif()
    if(NOT separator MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
        message(FATAL_ERROR "ZEMLO_SEAL_SEPARATOR must be exactly 8 hex digits (4 bytes), "
                            "not \"${separator}\"")
    endif()
endfunction()

# Run as a script (cmake -DBASE_URL=... -DSEPARATOR=... -P this file): checks the two values.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    zemlo_check_installation_defaults("${BASE_URL}" "${SEPARATOR}")
endif()
