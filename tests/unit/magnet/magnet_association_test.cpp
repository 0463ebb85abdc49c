/*
 * Runs MagnetAssociation against a fake `linkward` and a fake UI, with a real settings file in a
 * temporary folder. The settings file is the link between the parts: the fake writes
 * is_union_magnet into it on "get", and the settings store reads it while loading. start() plays
 * one program start, and calling it again on the same fixture plays the next one, with the file,
 * the fake's state and the recorded questions carried over. The tests then compare the commands,
 * questions, toasts and stored flags.
 */
#include "magnet/magnet_association.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/os/ini_file.h"
#include "support/temp_dir.h"

namespace zemlo::magnet {
namespace {

using test::TempDir;

// Acts as `linkward` does on the settings file: "set" associates when `works`, "del" takes
// the association away, "get" writes is_union_magnet. `gone` stands for another program
// having taken the association in between.
struct FakeLinkward : Linkward {
    explicit FakeLinkward(std::filesystem::path config) : config(std::move(config)) {}
    void run(std::string_view command, const Pause& pause) override {
        {
            // The start-up check may call run() from its own thread, so the list is locked while
            // it grows. The tests read it without the lock, after the check has been joined.
            std::lock_guard lock(mutex);
            commands.emplace_back(command);
        }
        // With `works` false a "set" leaves the association off, as if it had been blocked, and
        // the next "get" reports "0". load() is needed because one atomic cannot be assigned to
        // another.
        if (command == "set") associated = works.load();
        if (command == "del") associated = false;
        if (command == "get") {
            os::IniFile(config).write("system", "is_union_magnet", associated ? "1" : "0");
        }
        // One pause for each command, whatever the command is. This is what makes ui_pauses grow
        // when the query runs on the UI thread.
        pause(kLinkwardPollPeriod);
    }
    std::filesystem::path config;
    std::atomic<bool> works{true};
    std::atomic<bool> associated{false};
    std::mutex mutex;
    std::vector<std::string> commands;
};

struct FakeUi : AssociationUi {
    // Answers before it returns, so whatever follows from the answer has already begun when the
    // asking call comes back.
    void ask(std::string_view title, std::string_view text,
             std::function<void(bool)> answered) override {
        questions.push_back(std::string(title) + "|" + std::string(text));
        answered(answer);
    }
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(work));
    }
    void show_toast(std::string_view text, bool failure) override {
        toasts.push_back((failure ? "failure: " : "success: ") + std::string(text));
    }
    void run_posted() {
        // The lock is held while the work runs, and the mutex is not recursive: posted work must
        // not call post() itself.
        std::lock_guard lock(mutex);
        for (auto& work : posted) work();
        posted.clear();
    }
    bool answer = true;
    std::vector<std::string> questions;
    std::vector<std::string> toasts;
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
};

struct MagnetAssociationTest : ::testing::Test {
    // Must stay declared before `linkward`, whose initializer already uses the folder. Members are
    // initialized in the order of declaration.
    TempDir dir;
    FakeLinkward linkward{dir / "config"};
    FakeUi ui;
    int ui_pauses = 0;

    // One start of the program: loads the settings (querying the association), then runs
    // the start-up check to its end.
    std::unique_ptr<SettingsStore> start() {
        auto settings = std::make_unique<SettingsStore>(FileLocations::portable(dir.path()));
        MagnetAssociation association(*settings, linkward, ui, pause());
        SettingsLoadHooks hooks;
        // The query runs inside load_settings(), so the answer of "get" is in the record by the
        // time association_check() decides whether to ask.
        hooks.query_association = [&] { association.query_association(); };
        settings->load_settings(hooks);
        association.association_check();
        // Joined first, so that what the check thread posted is in the queue when run_posted()
        // empties it, and so that the thread is done before `association` goes out of scope.
        association.join_check();
        ui.run_posted();
        return settings;
    }

    Pause pause() {
        return [this](std::chrono::milliseconds) {
            ++ui_pauses;
            return true;
        };
    }

    // Reads the file itself, not the record in memory. The default "missing" tells an absent key
    // from a stored "0".
    std::string stored(const char* key) {
        return os::IniFile(dir / "config").read("system", key, "missing");
    }
};

TEST_F(MagnetAssociationTest, FreshSettingsStaySilent) {
    auto settings = start();
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_FALSE(settings->record().system.is_union_magnet);
    EXPECT_TRUE(settings->record().system.alerted_union_magnet);
    EXPECT_EQ(linkward.commands, std::vector<std::string>{"get"});
    EXPECT_GT(ui_pauses, 0);  // the UI thread kept its events going while waiting
}

TEST_F(MagnetAssociationTest, SetRunsLinkwardTwiceAndClearsTheRefusal) {
    auto settings = start();
    MagnetAssociation association(*settings, linkward, ui, pause());
    // start() has already recorded a "get", which would otherwise stand in front of the two
    // commands expected here.
    linkward.commands.clear();
    EXPECT_TRUE(association.set_association());
    EXPECT_EQ(linkward.commands, (std::vector<std::string>{"set", "get"}));
    EXPECT_TRUE(settings->record().system.is_union_magnet);
    EXPECT_FALSE(settings->record().system.alerted_union_magnet);
    EXPECT_EQ(stored("is_union_magnet"), "1");
    EXPECT_EQ(stored("alerted_union_magnet"), "0");

    // Silent while the association holds; asks once it is gone.
    start();
    EXPECT_TRUE(ui.questions.empty());
    // The stored refusal flag is "0" by now, so losing the association makes both flags false, the
    // one combination that asks. The answer "no" keeps this start from repairing it.
    linkward.associated = false;
    ui.answer = false;
    start();
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0], std::string(kCheckTitle) + "|" + std::string(kCheckQuestion));
}

// The questions add up over both starts: a count still at 1 after the second shows that the stored
// "1" silenced it.
TEST_F(MagnetAssociationTest, CancelKeepsTheCheckSilentFromThenOn) {
    os::IniFile(dir / "config").write("system", "alerted_union_magnet", "0");
    ui.answer = false;
    auto settings = start();
    EXPECT_EQ(ui.questions.size(), 1u);
    EXPECT_TRUE(settings->record().system.alerted_union_magnet);
    EXPECT_EQ(stored("alerted_union_magnet"), "1");
    EXPECT_TRUE(ui.toasts.empty());
    EXPECT_EQ(linkward.commands, std::vector<std::string>{"get"});
    start();
    EXPECT_EQ(ui.questions.size(), 1u);
}

TEST_F(MagnetAssociationTest, OkRepairsOnTheCheckThreadAndTellsTheOutcome) {
    struct Case {
        bool works;
        const char* toast;
        const char* union_flag;
    };
    const Case cases[] = {
        {true, "success: 关联成功！", "1"},
        {false, "failure: 关联失败！可能有杀毒软件拦截，请关掉并重试！", "0"},
    };
    for (const Case& c : cases) {
        // Puts back what the previous case left behind. After the successful case the association
        // still holds, and without the reset "get" would write "1" and no question would come.
        os::IniFile(dir / "config").write("system", "alerted_union_magnet", "0");
        linkward.associated = false;
        linkward.works = c.works;
        linkward.commands.clear();
        ui.toasts.clear();
        ui.answer = true;
        auto settings = start();
        EXPECT_EQ(linkward.commands, (std::vector<std::string>{"get", "set", "get"}));
        EXPECT_EQ(ui.toasts, std::vector<std::string>{c.toast});
        EXPECT_EQ(settings->record().system.is_union_magnet, c.works);
        EXPECT_FALSE(settings->record().system.alerted_union_magnet);
        EXPECT_EQ(stored("is_union_magnet"), c.union_flag);
        EXPECT_EQ(stored("alerted_union_magnet"), "0");
    }
}

// After "del" the next "get" writes "0", so the silence of the next start rests on the refusal
// flag that remove_association() stored.
TEST_F(MagnetAssociationTest, RemovedStaysSilent) {
    auto settings = start();
    MagnetAssociation association(*settings, linkward, ui, pause());
    ASSERT_TRUE(association.set_association());
    association.remove_association();
    EXPECT_TRUE(settings->record().system.alerted_union_magnet);
    EXPECT_EQ(stored("alerted_union_magnet"), "1");
    EXPECT_EQ(linkward.commands.back(), "del");
    auto next = start();
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_FALSE(next->record().system.is_union_magnet);
}

TEST(AssociationCheckDecision, AsksOnlyWhenNeitherFlagIsSet) {
    for (bool is_union : {false, true}) {
        for (bool alerted : {false, true}) {
            SystemSettings system;
            system.is_union_magnet = is_union;
            system.alerted_union_magnet = alerted;
            EXPECT_EQ(association_check_asks(system), !is_union && !alerted);
        }
    }
}

}  // namespace
}  // namespace zemlo::magnet
