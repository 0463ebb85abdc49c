/*
 * Drives downloads through functions looked up in a shared library at run time. The engine
 * operations get their function table from load(), which tries the library once and remembers the
 * result; without it create() still returns a task, and query() reports that task as Failed with
 * the stored code. A task carries two records: param_record goes to the library on creation and
 * again when the temp file is deleted, while info_record receives each query and later names the
 * file discard() removes. Handle 0 means there is no engine task to remove.
 */
#include "download/xl_engine.h"

#include <dlfcn.h>

#include <system_error>

#include "download/task_text.h"
#include "platform/os/run_directory.h"

namespace zemlo::download {
namespace {

// The cast is unchecked, so only tasks made by this engine's create() may come in.
XlEngineTask& xl_task(EngineTask& task) { return static_cast<XlEngineTask&>(task); }

// A stat outside the four known values becomes NoChange, so it does not move the task to another
// state.
EngineState state_of(std::int32_t stat) {
    switch (stat) {
        case xl::info::kStatComplete:
            return EngineState::Completed;
        case xl::info::kStatRunning:
            return EngineState::Running;
        case xl::info::kStatStopped:
            return EngineState::Stopped;
        case xl::info::kStatFailed:
            return EngineState::Failed;
        default:
            return EngineState::NoChange;
    }
}

// A null address counts as missing, so out can be called only after a true result.
template <typename Fn>
bool resolve(void* library, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(::dlsym(library, name));
    return out != nullptr;
}

}  // namespace

XlEngine::XlEngine(std::filesystem::path library, Notice on_unavailable)
    : library_(std::move(library)), on_unavailable_(std::move(on_unavailable)) {}

std::filesystem::path XlEngine::default_library_path() {
    return os::run_directory() / "libxldl.so";
}

// Callers that arrive during the first attempt wait in call_once. Afterwards unavailable_ and
// functions_ no longer change, so they are read without a lock.
const XlEngine::Functions* XlEngine::load() {
    std::call_once(load_once_, [this] {
        // Loaded once and never unloaded: the library runs a thread of its own.
        void* handle = ::dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            unavailable_ = kXlLibraryMissing;
        } else {
            // Filled aside, so functions_ never receives a partial set; the && chain stops at the
            // first name that is missing.
            Functions f;
            bool complete = resolve(handle, "XL_Init", f.init) &&
                            resolve(handle, "XL_UnInit", f.uninit) &&
                            resolve(handle, "XL_CreateTask", f.create) &&
                            resolve(handle, "XL_StartTask", f.start) &&
                            resolve(handle, "XL_QueryTaskInfoEx", f.query) &&
                            resolve(handle, "XL_ForceStopTask", f.stop) &&
                            resolve(handle, "XL_DeleteTask", f.remove) &&
                            resolve(handle, "XL_DelTempFile", f.delete_temp_file);
            if (complete) {
                // The result is ignored: without this function the engine stays usable and
                // set_speed_limit() does nothing.
                resolve(handle, "XL_SetSpeedLimit", f.set_speed_limit);
                functions_ = f;
            } else {
                unavailable_ = kXlFunctionMissing;
            }
        }
        // The notice runs inside call_once, so it must not call back into this engine: a nested
        // load() would wait for itself.
        if (unavailable_ != 0 && on_unavailable_) {
            on_unavailable_(unavailable_ == kXlLibraryMissing ? kXlLibraryMissingNotice
                                                              : kXlFunctionMissingNotice);
        }
    });
    return unavailable_ == 0 ? &functions_ : nullptr;
}

// unavailable_ is also 0 before the first attempt, so load() has to run before it is read.
std::int32_t XlEngine::unavailable_code() {
    load();
    return unavailable_;
}

bool XlEngine::init() {
    const Functions* f = load();
    if (f == nullptr) return false;
    initialised_ = f->init() != 0;
    return initialised_;
}

void XlEngine::shutdown() {
    const Functions* f = load();
    if (f == nullptr || !initialised_) return;
    f->uninit();
    initialised_ = false;
}

void XlEngine::create_engine_task(XlEngineTask& task, const EngineTaskSpec& spec) {
    task.param_record.fill(spec);
    // Kept so that query() can tell when the engine writes under another name.
    task.filename = spec.filename;
    const Functions* f = load();
    task.xl_handle = f != nullptr ? f->create(task.param_record.data()) : 0;
}

std::unique_ptr<EngineTask> XlEngine::create(const EngineTaskSpec& spec) {
    auto task = std::make_unique<XlEngineTask>();  // info_record: stat 2, rest 0
    create_engine_task(*task, spec);
    return task;
}

void XlEngine::start(EngineTask& task) {
    if (const Functions* f = load()) f->start(xl_task(task).xl_handle);
}

// info_record is not reset here: it keeps what the last query wrote until the next one.
void XlEngine::recreate(EngineTask& task, const EngineTaskSpec& spec) {
    XlEngineTask& t = xl_task(task);
    // The previous engine task goes first, so it cannot keep writing into the same file.
    if (const Functions* f = load(); f != nullptr && t.xl_handle != 0) f->remove(t.xl_handle);
    t.xl_handle = 0;
    create_engine_task(t, spec);
}

EngineReport XlEngine::query(EngineTask& task) {
    EngineReport report;
    const Functions* f = load();
    if (f == nullptr) {
        report.valid = true;
        report.state = EngineState::Failed;
        report.failure_code = unavailable_;
        return report;
    }
    XlEngineTask& t = xl_task(task);
    // A zero return means the query gave nothing, so the report goes back without valid being set.
    if (f->query(t.xl_handle, t.info_record.data()) == 0) return report;
    const XlTaskInfo& info = t.info_record;
    report.valid = true;
    report.state = state_of(info.stat());
    // A negative speed would turn into a huge unsigned number, -1 into 4294967295, so it becomes
    // 0.
    report.speed = info.speed() > 0 ? static_cast<std::uint32_t>(info.speed()) : 0;
    report.percent = info.percent();
    report.failure_code = info.fail_code();
    std::string name = info.filename();
    // t.filename stays as requested, so a differing name is reported on each query, not just the
    // first.
    if (is_safe_file_name(name) && name != t.filename) report.file_name = name;
    return report;
}

void XlEngine::set_speed_limit(std::int64_t bytes_per_second) {
    const Functions* f = load();
    if (f && f->set_speed_limit) f->set_speed_limit(bytes_per_second);
}

void XlEngine::stop(EngineTask& task) {
    if (const Functions* f = load()) f->stop(xl_task(task).xl_handle);
}

void XlEngine::discard(EngineTask& task, const EngineTaskSpec& spec) {
    XlEngineTask& t = xl_task(task);
    // The file the engine last said it writes; an empty name names no file.
    std::string name = t.info_record.filename();
    if (is_safe_file_name(name)) {
        std::error_code ec;
        // Errors land in ec and are dropped, so a file that is missing or cannot be removed does
        // not stop the cleanup below.
        std::filesystem::remove(std::filesystem::path(spec.save_path) / name, ec);
    }
    discard_after_stop(task, spec);
}

void XlEngine::finish(EngineTask& task) {
    XlEngineTask& t = xl_task(task);
    if (const Functions* f = load(); f != nullptr && t.xl_handle != 0) f->remove(t.xl_handle);
    t.xl_handle = 0;
    // This also wipes the file name, so a later discard() no longer finds the finished file's name
    // here.
    t.info_record.clear();
}

void XlEngine::discard_after_stop(EngineTask& task, const EngineTaskSpec&) {
    XlEngineTask& t = xl_task(task);
    const Functions* f = load();
    if (f == nullptr) return;
    // The library gets the creation record here, not the handle, so param_record must still hold
    // what the task was created with.
    f->delete_temp_file(t.param_record.data());
    if (t.xl_handle != 0) f->remove(t.xl_handle);
    t.xl_handle = 0;
}

}  // namespace zemlo::download
