/*
 * Gives the display text for a task's status code, and an empty text for an unknown code.
 */
#include "download/download_task.h"

namespace zemlo::download {

std::string_view status_label(std::int32_t code) {
    switch (code) {
        case -1:
            return "等待中";
        case 0:
            return "初始化";
        case 1:
            return "下载中";
        case 2:
            return "暂停中";
        case 3:
            return "已完成";
        case 4:
            return "下载失败";
        // Reads the same as code 2.
        case 5:
            return "暂停中";
        default:
            return "";
    }
}

}  // namespace zemlo::download
