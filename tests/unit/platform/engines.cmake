# Tests of the second download engine, its adapter and the media player.
pkg_check_modules(ENGINE_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(TARGET xldl)
    add_subdirectory(xldl)
endif()
