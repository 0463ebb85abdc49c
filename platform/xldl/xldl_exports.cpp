// The eight exported functions: thin C wrappers around the process's one Aria2Engine.
#include <span>

#include "platform/xldl/aria2_engine.h"
#include "platform/xldl/xldl.h"

namespace {

using zemlo::xldl::Aria2Engine;

// Destroyed when the process exits or the library is unloaded, which stops the session
// thread before libaria2 itself goes away.
Aria2Engine& engine() {
    static Aria2Engine instance;
    return instance;
}

std::span<const std::uint8_t> param_bytes(const void* param) {
    return {static_cast<const std::uint8_t*>(param), XLDL_TASK_PARAM_SIZE};
}

}  // namespace

extern "C" {

int32_t XL_Init(void) { return engine().init() ? 1 : 0; }

int32_t XL_UnInit(void) {
    engine().uninit();
    return 1;
}

uint32_t XL_CreateTask(const void* task_param) {
    if (task_param == nullptr) return 0;
    return engine().create(zemlo::xldl::read_task_request(param_bytes(task_param)), task_param);
}

int32_t XL_StartTask(uint32_t task) { return engine().start(task) ? 1 : 0; }

int32_t XL_QueryTaskInfoEx(uint32_t task, void* task_info) {
    if (task_info == nullptr) return 0;
    std::optional<zemlo::xldl::TaskReport> report = engine().query(task);
    if (!report) return 0;
    zemlo::xldl::write_task_info(*report,
                                 {static_cast<std::uint8_t*>(task_info), XLDL_TASK_INFO_SIZE});
    return 1;
}

int32_t XL_ForceStopTask(uint32_t task) { return engine().stop(task) ? 1 : 0; }

int32_t XL_DeleteTask(uint32_t task) { return engine().remove(task) ? 1 : 0; }

int32_t XL_DelTempFile(const void* task_param) {
    if (task_param == nullptr) return 0;
    engine().delete_temp_files(zemlo::xldl::read_task_request(param_bytes(task_param)), task_param);
    return 1;
}

int32_t XL_SetSpeedLimit(int64_t bytes_per_second) {
    engine().set_speed_limit(bytes_per_second);
    return 1;
}

}  // extern "C"
