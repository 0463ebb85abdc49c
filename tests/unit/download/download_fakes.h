// Fakes for the download core's collaborators: a fixed clock, a recording page and toaster, a
// manual timer, settings in memory, a scripted engine and a recording desktop launcher.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/ui_thread.h"
#include "download/download_engine.h"
#include "download/download_settings.h"
#include "download/download_ui.h"
#include "download/list_commands.h"
#include "download/task_outcomes.h"
#include "platform/os/clock.h"

namespace zemlo::download::test {

// Records what would be opened, shown or played: "open <path>", "show <file>|<folder>",
// "play <name>|<location>|<cookie>".
class RecordingLauncher final : public DesktopLauncher {
  public:
    std::vector<std::string> calls;
    void open_path(const std::string& path) override { calls.push_back("open " + path); }
    void show_in_folder(const std::string& file, const std::string& folder) override {
        calls.push_back("show " + file + "|" + folder);
    }
    void play(const std::string& name, const std::string& location,
              const std::string& cookie) override {
        calls.push_back("play " + name + "|" + location + "|" + cookie);
    }
};

// Records the completed and failed runs the timer pass reports: "completed <name>",
// "failed <name>|<notice>".
class RecordingOutcomes final : public TaskOutcomes {
  public:
    std::vector<std::string> calls;
    void task_completed(const DownloadTask& task) override {
        calls.push_back("completed " + task.filename);
    }
    void task_failed(const DownloadTask& task, std::string_view notice) override {
        calls.push_back("failed " + task.filename + "|" + std::string(notice));
    }
};

class FakeClock final : public os::Clock {
  public:
    os::LocalTime time;
    os::LocalTime now() const override { return time; }
};

class RecordingPage final : public TransferPage {
  public:
    std::vector<std::string> scripts;
    void run_script(std::string_view script) override { scripts.emplace_back(script); }
    // Scripts that start with `prefix`.
    std::vector<std::string> with_prefix(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& s : scripts) {
            if (s.starts_with(prefix)) found.push_back(s);
        }
        return found;
    }
};

class RecordingToaster final : public Toaster {
  public:
    struct Toast {
        std::string text;
        bool failure;
        int seconds;
    };
    std::vector<Toast> toasts;
    void show_toast(std::string_view text, bool failure, int seconds) override {
        toasts.push_back({std::string(text), failure, seconds});
    }
};

// The desktop's trash of a test: a file it takes is moved into `folder` under its own name
// (the record of each move kept in `moved`); with `available` false it takes none.
class FolderTrash final : public FileTrash {
  public:
    explicit FolderTrash(std::filesystem::path trash_folder) : folder(std::move(trash_folder)) {}
    bool move_to_trash(const std::filesystem::path& file) override {
        if (!available) return false;
        std::filesystem::create_directories(folder);
        std::error_code error;
        std::filesystem::rename(file, folder / file.filename(), error);
        if (error) return false;
        moved.push_back(file);
        return true;
    }
    std::filesystem::path folder;
    bool available = true;
    std::vector<std::filesystem::path> moved;
};

// A yes/no question answered with `answer`; the texts asked are kept.
class ScriptedQuestion final : public YesNoQuestion {
  public:
    bool ask(std::string_view text) override {
        asked.emplace_back(text);
        return answer;
    }
    bool answer = false;
    std::vector<std::string> asked;
};

// The user-interface thread of a test: posted work waits until the test runs it. Posting is
// safe from any thread.
class ManualUiThread final : public bridge::UiThread {
  public:
    void post(std::function<void()> work) override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // Runs the work posted so far, in order; returns how many pieces ran.
    std::size_t run_posted() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work.swap(queue_);
        }
        for (auto& w : work) w();
        return work.size();
    }

  private:
    std::mutex mutex_;
    std::vector<std::function<void()>> queue_;
};

class ManualTimer final : public UiTimer {
  public:
    std::chrono::milliseconds period{0};
    std::function<void()> tick;
    void start(std::chrono::milliseconds p, std::function<void()> t) override {
        period = p;
        tick = std::move(t);
    }
    void stop() override { tick = nullptr; }
    void fire() {
        if (tick) tick();
    }
};

class FakeSettings final : public DownloadSettings {
  public:
    int retry = 1;
    std::string engine_value = "xl";
    int retry_num() const override { return retry; }
    std::string engine() const override { return engine_value; }
};

// An engine whose queries answer what the test set for the task's file name (valid Running by
// default), and which records every call as "<operation> <file name>".
class ScriptedEngine final : public DownloadEngine {
  public:
    struct Task final : EngineTask {
        EngineTaskSpec spec;
        int generation = 1;  // raised by each re-create
    };

    std::vector<std::string> calls;
    std::map<std::string, EngineReport> reports;  // by file name
    bool record_queries = false;

    EngineReport& report(const std::string& filename) {
        auto [it, inserted] = reports.try_emplace(filename);
        if (inserted) {
            it->second.valid = true;
            it->second.state = EngineState::Running;
        }
        return it->second;
    }

    std::unique_ptr<EngineTask> create(const EngineTaskSpec& spec) override {
        calls.push_back("create " + spec.filename);
        auto task = std::make_unique<Task>();
        task->spec = spec;
        return task;
    }
    void start(EngineTask& t) override { calls.push_back("start " + name(t)); }
    void recreate(EngineTask& t, const EngineTaskSpec& spec) override {
        auto& task = static_cast<Task&>(t);
        task.spec = spec;
        ++task.generation;
        calls.push_back("recreate " + name(t));
    }
    EngineReport query(EngineTask& t) override {
        if (record_queries) calls.push_back("query " + name(t));
        return report(name(t));
    }
    void stop(EngineTask& t) override { calls.push_back("stop " + name(t)); }
    void discard(EngineTask& t, const EngineTaskSpec&) override {
        calls.push_back("discard " + name(t));
    }
    void finish(EngineTask& t) override { calls.push_back("finish " + name(t)); }
    void discard_after_stop(EngineTask& t, const EngineTaskSpec&) override {
        calls.push_back("discard_after_stop " + name(t));
    }

  private:
    static const std::string& name(EngineTask& t) { return static_cast<Task&>(t).spec.filename; }
};

}  // namespace zemlo::download::test
