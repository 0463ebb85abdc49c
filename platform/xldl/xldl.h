/* The C interface of the second download engine, `libxldl.so`.
 *
 * Eight functions with C linkage. Records are passed by address: an `XlTaskParam` of
 * XLDL_TASK_PARAM_SIZE bytes and an `XlTaskInfo` of XLDL_TASK_INFO_SIZE bytes, laid out as
 * platform/xldl/xl_records.h describes. Results are 32-bit: non-zero means success, and a
 * task handle is a non-zero 32-bit number (0: no task was created).
 *
 * Every function may be called from any thread; the engine serialises the work itself and no
 * call waits for the network.
 */
#ifndef ZEMLO_PLATFORM_XLDL_XLDL_H
#define ZEMLO_PLATFORM_XLDL_XLDL_H

#include <stdint.h>

#define XLDL_TASK_PARAM_SIZE 26564
#define XLDL_TASK_INFO_SIZE 1429

/* Failure codes of a task that reports stat 1. Codes below 1000 are aria2's exit status codes
 * (3: resource not found, 6: network problem, 13: file already exists, ...); the engine's own
 * checks use these: */
#define XLDL_FAIL_BAD_URL 1001       /* empty, or not an http, https or ftp URL */
#define XLDL_FAIL_BAD_FILENAME 1002  /* not one path component ("/", "..", control characters) */
#define XLDL_FAIL_BAD_SAVE_PATH 1003 /* empty save folder */
#define XLDL_FAIL_REFUSED 1004       /* the transfer library refused the download, or its file
                                      * could not be made */
#define XLDL_FAIL_INSECURE_REDIRECT 1005 /* an https URL redirected to plain http */

#if defined(__GNUC__)
#define XLDL_EXPORT __attribute__((visibility("default")))
#else
#define XLDL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the engine. Calling it again while it runs does nothing and succeeds. */
XLDL_EXPORT int32_t XL_Init(void);
/* Stops every transfer (keeping what is needed to resume), forgets every task and shuts the
 * engine down. */
XLDL_EXPORT int32_t XL_UnInit(void);
/* Creates a stopped task from an XlTaskParam; returns its handle, or 0 when the engine is not
 * initialised. A task whose parameters cannot be used is still created and reports failure
 * once it is started. */
XLDL_EXPORT uint32_t XL_CreateTask(const void* task_param);
XLDL_EXPORT int32_t XL_StartTask(uint32_t task);
/* Fills the XlTaskInfo at `task_info`; 0 when the handle names no task. */
XLDL_EXPORT int32_t XL_QueryTaskInfoEx(uint32_t task, void* task_info);
/* Stops the transfer; the task reports stat 2 once it has stopped. */
XLDL_EXPORT int32_t XL_ForceStopTask(uint32_t task);
/* Removes the task; its files stay. */
XLDL_EXPORT int32_t XL_DeleteTask(uint32_t task);
/* Removes the unfinished file and the resume file written for the task created from this
 * XlTaskParam. A completed file, and a file without a resume file (one the engine did not
 * leave unfinished), is never removed. */
XLDL_EXPORT int32_t XL_DelTempFile(const void* task_param);
/* Beyond the eight: the overall download limit of all tasks, bytes per second (0: none),
 * applied at once to running tasks; kept for the next XL_Init. A caller that finds no such
 * symbol goes without a limit. */
XLDL_EXPORT int32_t XL_SetSpeedLimit(int64_t bytes_per_second);

typedef int32_t (*XL_Init_fn)(void);
typedef int32_t (*XL_UnInit_fn)(void);
typedef uint32_t (*XL_CreateTask_fn)(const void*);
typedef int32_t (*XL_StartTask_fn)(uint32_t);
typedef int32_t (*XL_QueryTaskInfoEx_fn)(uint32_t, void*);
typedef int32_t (*XL_ForceStopTask_fn)(uint32_t);
typedef int32_t (*XL_DeleteTask_fn)(uint32_t);
typedef int32_t (*XL_DelTempFile_fn)(const void*);
typedef int32_t (*XL_SetSpeedLimit_fn)(int64_t);

#ifdef __cplusplus
}
#endif

#endif /* ZEMLO_PLATFORM_XLDL_XLDL_H */
