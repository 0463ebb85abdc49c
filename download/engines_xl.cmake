# The second engine's adapter and the media player launch. The adapter loads libxldl.so at run
# time (dlopen) and never links it.
target_sources(zemlo_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/xl_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/xl_engine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/player_launch.cpp)
target_link_libraries(zemlo_core PUBLIC ${CMAKE_DL_LIBS})
