// A process that runs one download of libxldl.so until it is killed, for the crash tests:
//   xldl_download_child URL FILE_NAME SAVE_FOLDER
// It prints "started" once the task is started, then waits; it never stops the engine itself.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/xldl/xldl.h"
#include "task_param.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    if (XL_Init() == 0) return 1;
    const std::vector<std::uint8_t> param =
        zemlo::test::make_param({argv[1], "", argv[2], argv[3]});
    const std::uint32_t task = XL_CreateTask(param.data());
    if (task == 0 || XL_StartTask(task) == 0) return 1;
    std::puts("started");
    std::fflush(stdout);
    for (;;) ::pause();
}
