# The segmented HTTP engine and its command-line front end, zemlo-fetch.
find_package(CURL REQUIRED)

target_sources(zemlo_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/http_connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_connection_cache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_connection_share.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_engine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_engine_finish.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_engine_monitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_engine_run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_owner_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_part_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_probe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_retry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_run_plan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_segment_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_segment_set.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_state_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_task.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_transfer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/transfer_rate_limit.cpp)
target_link_libraries(zemlo_core PUBLIC CURL::libcurl OpenSSL::SSL)

add_executable(zemlo-fetch ${CMAKE_CURRENT_LIST_DIR}/fetch/zemlo_fetch.cpp)
target_link_libraries(zemlo-fetch PRIVATE zemlo_core)
set_target_properties(zemlo-fetch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
install(TARGETS zemlo-fetch RUNTIME DESTINATION .)
