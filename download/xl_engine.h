// The second download engine as the scheduler sees it: the engine interface implemented on
// the eight functions of libxldl.so, which is loaded with dlopen at the first call (init or
// create) and stays loaded for the life of the process.
//
// When the library or one of its functions cannot be loaded the program keeps running: the
// one notice `on_unavailable` receives says so, and every task of this engine reports Failed
// with kXlLibraryMissing or kXlFunctionMissing as its failure code (so the scheduler logs it,
// shows the task as failed and retries it by its usual rule).
//
// Threads: the scheduler calls the engine operations with the task table lock held, so they
// never overlap; init and shutdown run once each on the user-interface thread at start-up and
// exit. Loading is guarded on its own and safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "download/download_engine.h"
#include "download/xl_records.h"
#include "platform/xldl/xldl.h"

namespace zemlo::download {

// Failure codes of tasks whose engine could not be loaded (libxldl.so's own codes are below
// 2000).
inline constexpr std::int32_t kXlLibraryMissing = 2001;   // libxldl.so missing or unloadable
inline constexpr std::int32_t kXlFunctionMissing = 2002;  // an XL_ function is missing from it

// The notices of an engine that cannot be used.
inline constexpr std::string_view kXlLibraryMissingNotice = "libxldl.so丢失，请重装进行修复！";
inline constexpr std::string_view kXlFunctionMissingNotice = "libxldl.so已损坏，请重装进行修复！";

// One engine task of the second engine: its two records and the engine's handle.
struct XlEngineTask final : EngineTask {
    XlTaskParam param_record;
    std::uint32_t xl_handle = 0;
    XlTaskInfo info_record;
    std::string filename;  // the file name the task was (re)created with
};

class XlEngine final : public DownloadEngine {
  public:
    using Notice = std::function<void(std::string_view text)>;

    // `library` is the file to load (the program passes default_library_path()); `on_unavailable`
    // receives one notice, the first time the library turns out to be unusable.
    XlEngine(std::filesystem::path library, Notice on_unavailable);

    // RunDirectory + "/libxldl.so".
    static std::filesystem::path default_library_path();

    // XL_Init, once at start-up. False when the library cannot be used.
    bool init();
    // XL_UnInit, once at exit, after the running tasks were stopped. Nothing when the library
    // was never loaded.
    void shutdown();

    // 0 when the library is loaded and complete, else kXlLibraryMissing or kXlFunctionMissing.
    // Loads it when that has not been tried yet.
    std::int32_t unavailable_code();

    std::unique_ptr<EngineTask> create(const EngineTaskSpec& spec) override;
    void start(EngineTask& task) override;
    void recreate(EngineTask& task, const EngineTaskSpec& spec) override;
    EngineReport query(EngineTask& task) override;
    void stop(EngineTask& task) override;
    void discard(EngineTask& task, const EngineTaskSpec& spec) override;
    void finish(EngineTask& task) override;
    void discard_after_stop(EngineTask& task, const EngineTaskSpec& spec) override;
    // XL_SetSpeedLimit, when the library has it.
    void set_speed_limit(std::int64_t bytes_per_second) override;

  private:
    struct Functions {
        XL_Init_fn init = nullptr;
        XL_UnInit_fn uninit = nullptr;
        XL_CreateTask_fn create = nullptr;
        XL_StartTask_fn start = nullptr;
        XL_QueryTaskInfoEx_fn query = nullptr;
        XL_ForceStopTask_fn stop = nullptr;
        XL_DeleteTask_fn remove = nullptr;
        XL_DelTempFile_fn delete_temp_file = nullptr;
        XL_SetSpeedLimit_fn set_speed_limit = nullptr;  // optional
    };

    // The functions, or null when the library cannot be used.
    const Functions* load();
    void create_engine_task(XlEngineTask& task, const EngineTaskSpec& spec);

    std::filesystem::path library_;
    Notice on_unavailable_;
    std::once_flag load_once_;
    Functions functions_;
    std::int32_t unavailable_ = 0;
    bool initialised_ = false;
};

}  // namespace zemlo::download
