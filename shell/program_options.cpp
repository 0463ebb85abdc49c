/*
 * Scans the arguments from left to right and returns at the first help or version option, so "-V
 * --help" gives kVersion; the two text functions supply what is then printed.
 */
#include "shell/program_options.h"

#include <string_view>

#ifndef ZEMLO_VERSION
#error "ZEMLO_VERSION is given by the build"
#endif

namespace zemlo {

ProgramOption program_option(int argc, const char* const* argv) {
    // Index 0 is the program path and is skipped. A null argument is read as empty text, since a
    // string_view must not be built from a null pointer.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "--help" || arg == "-h") return ProgramOption::kHelp;
        if (arg == "--version" || arg == "-V") return ProgramOption::kVersion;
    }
    return ProgramOption::kRun;
}

std::string help_text() {
    return "用法：zemlo [磁力链接]\n"
           "      zemlo --help | --version\n"
           "\n"
           "Zemlo 云盘的桌面客户端：在自己的窗口里显示云盘网页，下载、播放云盘里的文件，"
           "打开磁力链接。\n"
           "每个用户只运行一个 Zemlo：再次启动会把窗口带到前面，并把命令行（和其中的磁力链接）"
           "交给正在运行的 Zemlo。\n"
           "\n"
           "选项：\n"
           "  -h, --help     显示这段说明并退出\n"
           "  -V, --version  显示版本并退出\n"
           "\n"
           "设置在 ~/.config/zemlo/config，任务列表和浏览器数据在 ~/.local/share/zemlo/；"
           "详见 man zemlo。\n";
}

// ZEMLO_VERSION must be a quoted string literal, because the three pieces are joined at compile
// time.
std::string version_text() { return "Zemlo " ZEMLO_VERSION "\n"; }

}  // namespace zemlo
