// The batch-download window: the empty-folder message, storing and creating the folder, telling
// the page to start, and its keys.
#include "app/windows/batch_download_window.h"

#include <QLineEdit>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

#include "app/widgets/flat_button.h"
#include "app/widgets/glyph_button.h"
#include "ui/app/fakes.h"
#include "platform/os/ini_file.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

// Runs a real BatchDownloadWindow over a portable settings store in a temporary directory, with a
// fake prompter, a canned folder picker and a list that collects the scripts meant for the page.
// The tests show the window, change its folder box, click or press a key, and then compare the
// box, the record in memory and the `config` file. The window holds pointers to the settings and
// the prompter, and its callbacks capture the fixture, so it is declared last and destroyed first.
struct BatchWindowTest : ::testing::Test {
    test::TempDir dir;
    SettingsStore settings{FileLocations::portable(dir.path())};
    test::FakePrompter prompter;
    std::vector<std::string> scripts;
    // Whether the batch folder existed when the page was told to start.
    std::vector<bool> folder_existed;
    // The picker's answer. The callback reads it when it is called, so a test can set it after the
    // window is built.
    QString picked;
    std::unique_ptr<BatchDownloadWindow> window;

    void SetUp() override {
        settings.load_settings({});
        window = std::make_unique<BatchDownloadWindow>(
            nullptr,
            BatchDownloadServices{
                .settings = &settings,
                .run_page_script =
                    [this](const std::string& s) {
                        scripts.push_back(s);
                        // Taken inside the callback, because a check after the click could not
                        // tell whether the folder was made before or after the script ran.
                        folder_existed.push_back(
                            std::filesystem::is_directory(settings.record().down.save_path));
                    },
                .pick_folder = [this](const QString&, const QString&, QWidget*) { return picked; },
                .prompter = &prompter,
                .percent = 100});
    }

    // Reads through a new IniFile on each call, so the answer comes from the file and not from the
    // record. "<missing>" tells a key that was never written from one stored as empty.
    std::string stored_save_path() {
        return os::IniFile(dir / "config").read("down", "save_path", "<missing>");
    }
};

TEST_F(BatchWindowTest, LoadedHiddenAndShownWithTheDefaultFolder) {
    EXPECT_TRUE(window->isHidden());
    EXPECT_EQ(window->size(), QSize(380, 150));
    window->show_batch_download_window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->save_dir()->text().toStdString(), settings.record().down.save_path);
}

TEST_F(BatchWindowTest, AnEmptyFolderIsRefused) {
    window->show_batch_download_window();
    // Cleared after showing, since showing fills the box from the setting.
    window->save_dir()->clear();
    QTest::mouseClick(window->start_button(), Qt::LeftButton);
    EXPECT_EQ(prompter.shown, QStringList{QString::fromUtf8("保存路径不能为空！")});
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(scripts.empty());
    EXPECT_EQ(stored_save_path(), "<missing>");
}

TEST_F(BatchWindowTest, StartStoresAndCreatesTheFolderBeforeThePageStarts) {
    window->show_batch_download_window();
    // Two missing levels with non-ASCII names: the parent has to be created along with the folder
    // itself.
    const auto folder = dir / "批量" / "新建";
    // If the folder were already there, the check made when the script runs would prove nothing.
    ASSERT_FALSE(std::filesystem::exists(folder));
    window->save_dir()->setText(QString::fromStdString(folder.string()));
    QTest::mouseClick(window->start_button(), Qt::LeftButton);

    // Exactly one entry, so the page was also told only once.
    EXPECT_EQ(folder_existed, std::vector<bool>{true});
    EXPECT_EQ(scripts, std::vector<std::string>{"videder.start_pc_batch_download()"});
    EXPECT_EQ(stored_save_path(), folder.string());
    EXPECT_EQ(settings.record().down.save_path, folder.string());
    EXPECT_TRUE(window->isHidden());
    EXPECT_TRUE(prompter.shown.isEmpty());
}

// Picking is only a proposal: the file and the record stay as they were until the batch is
// started.
TEST_F(BatchWindowTest, PickedFolderFillsTheBoxOnly) {
    window->show_batch_download_window();
    picked = QString::fromStdString((dir / "x").string());
    QTest::mouseClick(window->select_dir_button(), Qt::LeftButton);
    EXPECT_EQ(window->save_dir()->text(), picked);
    EXPECT_EQ(stored_save_path(), "<missing>");
    EXPECT_NE(settings.record().down.save_path, picked.toStdString());

    // Shown again, it is refilled from the setting.
    window->hide();
    window->show_batch_download_window();
    EXPECT_EQ(window->save_dir()->text().toStdString(), settings.record().down.save_path);
}

TEST_F(BatchWindowTest, KeysStartTheBatchPickAFolderOrGiveTheBatchUp) {
    struct Case {
        const char* name;
        std::function<QWidget*()> focus;
        Qt::Key key;
        bool started;
        // Whether the box ends up holding the picker's answer; inside the struct this name is
        // separate from the fixture's `picked`.
        bool picked;
        bool shown_after;
    };
    const std::vector<Case> cases = {
        {"Enter in the folder box presses 开始下载", [&] { return window->save_dir(); },
         Qt::Key_Return, true, false, false},
        {"Enter on 开始下载", [&] { return window->start_button(); }, Qt::Key_Enter, true, false,
         false},
        {"Enter on the folder button picks a folder only",
         [&] { return window->select_dir_button(); }, Qt::Key_Return, false, true, true},
        {"Escape gives the batch up", [&] { return window->save_dir(); }, Qt::Key_Escape, false,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list outlives a pass of the loop; without this the scripts of the first two cases
        // would make the later ones look started.
        scripts.clear();
        picked = QString::fromStdString((dir / "picked").string());
        window->show_batch_download_window();
        // Differs from the picker's answer, so the box can equal `picked` only if the picker was
        // really used.
        window->save_dir()->setText(QString::fromStdString((dir / "batch").string()));
        QWidget* target = c.focus();
        target->setFocus();
        QTest::keyClick(target, c.key);
        EXPECT_EQ(!scripts.empty(), c.started);
        EXPECT_EQ(window->save_dir()->text() == picked, c.picked);
        EXPECT_EQ(window->isVisible(), c.shown_after);
        // The folder-button case leaves the window open; hiding it lets the next case begin from a
        // hidden window too.
        window->hide();
    }
}

}  // namespace
}  // namespace zemlo
