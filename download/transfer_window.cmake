# The download manager's Qt part: the download window with the transfer-list view. It belongs to
# the Qt library; the rest of the download manager stays in the core.
if(ZEMLO_BUILD_UI)
    target_sources(zemlo_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/transfer_window.cpp)
endif()
