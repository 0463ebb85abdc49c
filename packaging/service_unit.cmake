# The systemd user unit of the reference service (zemlo-service.service): the installed
# service on the port of the installation's service address, so the installed Zemlo finds
# its default service once the user enables the unit.
#
# Run as a script (cmake -DTEMPLATE=... -DOUT=... -DINSTALL_DIR=... -DBASE_URL=... -P this
# file) it writes the unit for a program folder, as the installation does.

# The port of `base_url` when it names the reference service's own address
# (http://127.0.0.1:PORT/), else "": a unit cannot start a service elsewhere.
function(zemlo_service_unit_port base_url out_var)
    set(port "")
    if(base_url MATCHES "^http://127\\.0\\.0\\.1:([0-9]+)/$")
        if(CMAKE_MATCH_1 GREATER 0 AND CMAKE_MATCH_1 LESS 65536)
            set(port ${CMAKE_MATCH_1})
        endif()
    endif()
    set(${out_var} "${port}" PARENT_SCOPE)
endfunction()

# Writes the unit from `template` to `out` for the service installed in `install_dir`
# listening on `port`.
function(zemlo_write_service_unit template out install_dir port)
    if(install_dir MATCHES "[\n\r]")
        message(FATAL_ERROR "the service unit cannot name a program folder with a line break: "
                            "\"${install_dir}\"")
    endif()
    # The program's path is one double-quoted word of ExecStart: systemd reads C escapes in
    # it and expands "%" specifiers and "$" variables, so each is escaped.
    set(program "${install_dir}/zemlo-service")
    string(REPLACE "\\" "\\\\" program "${program}")
    string(REPLACE "\"" "\\\"" program "${program}")
    string(REPLACE "%" "%%" program "${program}")
    string(REPLACE "$" "$$" program "${program}")
    set(ZEMLO_SERVICE_PROGRAM "${program}")
    set(ZEMLO_SERVICE_PORT "${port}")
    configure_file("${template}" "${out}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    zemlo_service_unit_port("${BASE_URL}" port)
    if(port STREQUAL "")
        message(FATAL_ERROR "no service unit for \"${BASE_URL}\": not http://127.0.0.1:PORT/")
    endif()
    zemlo_write_service_unit("${TEMPLATE}" "${OUT}" "${INSTALL_DIR}" "${port}")
endif()
