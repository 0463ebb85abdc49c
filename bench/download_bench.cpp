// The task store, the timer pass and the load of the stored list at 100, 1,000 and 10,000
// stored tasks.
//
// While tasks run, every timer pass writes each running task's record to the store (status and
// progress). BM_TimerPass measures one pass with 5 running tasks; BM_StoreUpdate, BM_StoreAdd
// and BM_StoreDelete the single store operations; BM_LinearScanUpdate is the plain way of
// updating a record (read records from the first on until the id matches, write, close) as the
// peer the indexed store is measured against. The running tasks are the last ones of the file,
// the worst case for a scan.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "download/failure_log.h"
#include "download/scheduler.h"
#include "download/task_model.h"
#include "download/task_store.h"
#include "download/task_table.h"
#include "platform/os/clock.h"
#include "support/temp_dir.h"

namespace zemlo::download {
namespace {

DownloadTask bench_task(std::size_t i) {
    DownloadTask t;
    t.task_id = "17041358" + std::to_string(100000000 + i);
    t.filename = "电影 第" + std::to_string(i) + "集.mp4";
    t.filetype = "1";
    t.filesize = 734003200;
    t.save_path = "/home/user/下载/";
    t.url = "https://example.invalid/files/" + std::to_string(i) + "?token=abcdef0123456789";
    t.cookie = "sid=0123456789";
    t.status = 2;
    t.progress = 40;
    return t;
}

// A store file with `n` records, written in one go.
void write_store(const std::filesystem::path& file, std::size_t n) {
    std::string bytes;
    bytes.reserve(n * TaskStore::kRecordSize);
    for (std::size_t i = 0; i < n; ++i) bytes += TaskStore::encode_record(bench_task(i));
    zemlo::test::write_file(file, bytes);
}

void BM_StoreUpdate(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    zemlo::test::TempDir dir;
    write_store(dir / "down_list.dat", n);
    TaskStore store(dir / "down_list.dat");
    std::vector<std::string> ids;
    for (std::size_t i = n - 5; i < n; ++i) ids.push_back(bench_task(i).task_id);
    std::size_t k = 0;
    std::int32_t progress = 0;
    for (auto _ : state) {
        store.store_update(ids[k++ % ids.size()], 1, true, progress++ % 100, true);
    }
}

void BM_LinearScanUpdate(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    zemlo::test::TempDir dir;
    const auto file = dir / "down_list.dat";
    write_store(file, n);
    const std::string id = bench_task(n - 1).task_id;
    const std::int32_t status = 1;
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        char record[TaskStore::kRecordSize];
        off_t at = 0;
        while (::read(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
            if (std::strncmp(record, id.c_str(), TaskStore::kIdWidth) == 0) {
                benchmark::DoNotOptimize(::pwrite(fd, &status, 4, at + 1584));
                break;
            }
            at += static_cast<off_t>(sizeof record);
        }
        ::close(fd);
    }
}

void BM_StoreAdd(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    zemlo::test::TempDir dir;
    const auto file = dir / "down_list.dat";
    write_store(file, n);
    TaskStore store(file);
    store.store_update(bench_task(0).task_id, 2, true, 0, false);  // builds the index
    const DownloadTask added = bench_task(n);
    std::size_t since_reset = 0;
    for (auto _ : state) {
        store.store_add(added);
        if (++since_reset == 64) {
            // Back to n records, without counting the reset or the index rebuild it causes.
            state.PauseTiming();
            std::filesystem::resize_file(file, n * TaskStore::kRecordSize);
            store.store_update(bench_task(0).task_id, 2, true, 0, false);
            since_reset = 0;
            state.ResumeTiming();
        }
    }
}

void BM_StoreDelete(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    zemlo::test::TempDir dir;
    const auto file = dir / "down_list.dat";
    write_store(file, n);
    TaskStore store(file);
    std::size_t k = n / 2;
    for (auto _ : state) {
        const DownloadTask task = bench_task(k);
        store.store_delete(task.task_id);
        state.PauseTiming();
        store.store_add(task);  // keep n records
        k = (k + 1) % n;
        state.ResumeTiming();
    }
}

// ---- One timer pass ----

class NullPage final : public TransferPage {
  public:
    void run_script(std::string_view script) override { benchmark::DoNotOptimize(script.data()); }
};

class NullToaster final : public Toaster {
  public:
    void show_toast(std::string_view, bool, int) override {}
};

// A bench deletes nothing: no trash takes a file, and the question is never asked.
class NoTrash final : public FileTrash {
  public:
    bool move_to_trash(const std::filesystem::path&) override { return false; }
};

class NoQuestion final : public YesNoQuestion {
  public:
    bool ask(std::string_view) override { return false; }
};

class FixedSettings final : public DownloadSettings {
  public:
    int retry_num() const override { return 1; }
    std::string engine() const override { return "xl"; }
};

class SystemLikeClock final : public os::Clock {
  public:
    os::LocalTime now() const override {
        return os::LocalTime{2024, 3, 5, 7, 8, 9, 10, 1709622489};
    }
};

// Every engine task reports Running with a moving percent.
class RunningEngine final : public DownloadEngine {
  public:
    struct Task final : EngineTask {
        int percent = 0;
    };
    std::unique_ptr<EngineTask> create(const EngineTaskSpec&) override {
        return std::make_unique<Task>();
    }
    void start(EngineTask&) override {}
    void recreate(EngineTask&, const EngineTaskSpec&) override {}
    EngineReport query(EngineTask& t) override {
        auto& task = static_cast<Task&>(t);
        task.percent = (task.percent + 1) % 100;
        return EngineReport{true, EngineState::Running, 1048576, task.percent, 0, ""};
    }
    void stop(EngineTask&) override {}
    void discard(EngineTask&, const EngineTaskSpec&) override {}
    void finish(EngineTask&) override {}
    void discard_after_stop(EngineTask&, const EngineTaskSpec&) override {}
};

void BM_TimerPass(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    zemlo::test::TempDir dir;
    write_store(dir / "down_list.dat", n);
    TaskTable table;
    TaskStore store(dir / "down_list.dat");
    FixedSettings settings;
    NullPage page;
    NullToaster toaster;
    SystemLikeClock clock;
    RunningEngine engine;
    NoTrash trash;
    NoQuestion question;
    TaskModel model({table, store, EngineSet{&engine, &engine}, settings, page, toaster, clock,
                     trash, question});
    FailureLog log(dir / "down_err.dat", clock);
    Scheduler scheduler(model, settings, log, toaster);
    model.page_ready();
    model.load_stored_list(settings.engine(), [](std::function<void()> work) { work(); });
    for (std::size_t i = n - 5; i < n; ++i) scheduler.start_task(bench_task(i).task_id);
    for (auto _ : state) scheduler.timer_pass();
    state.counters["store_writes_per_pass"] = 10;
}

// The load of the stored list with the list page ready (the page a null sink): store read,
// table, engine records and the page calls.
void BM_LoadTasks(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    zemlo::test::TempDir dir;
    write_store(dir / "down_list.dat", n);
    FixedSettings settings;
    NullPage page;
    NullToaster toaster;
    SystemLikeClock clock;
    RunningEngine engine;
    for (auto _ : state) {
        TaskTable table;
        TaskStore store(dir / "down_list.dat");
        NoTrash trash;
        NoQuestion question;
        TaskModel model({table, store, EngineSet{&engine, &engine}, settings, page, toaster,
                         clock, trash, question});
        model.page_ready();
        model.load_stored_list(settings.engine(), [](std::function<void()> work) { work(); });
        state.PauseTiming();
        {
            auto lock = table.lock();
            while (table.task_count() > 0) table.remove(table.at(table.task_count())->task.task_id);
        }
        state.ResumeTiming();
    }
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_TimerPass)->Apply(Sizes);
BENCHMARK(BM_LoadTasks)->Apply(Sizes);
BENCHMARK(BM_StoreUpdate)->Apply(Sizes);
BENCHMARK(BM_LinearScanUpdate)->Apply(Sizes);
BENCHMARK(BM_StoreAdd)->Apply(Sizes);
BENCHMARK(BM_StoreDelete)->Apply(Sizes);

}  // namespace
}  // namespace zemlo::download

BENCHMARK_MAIN();
