// The settings window: its initial state from the settings record, every change written
// through to the settings file `config`, and its keys (Tab, Escape, Enter).
#include "app/windows/settings_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/flat_button.h"
#include "app/widgets/glyph_button.h"
#include "ui/app/fakes.h"
#include "platform/os/ini_file.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

// Opens the real settings window over a portable settings store in a temporary directory, with
// fakes for the prompter and the link association and callbacks that record what the window
// reports. A test changes a control and then follows the change to its ends: the record in memory,
// the `config` file, the callback for the engines and the notice to the user. Windows opened in
// one test share the store, so a second one shows what the first one stored. The fakes and lists
// belong to the fixture and outlive the windows that a test holds locally.
struct SettingsWindowTest : ::testing::Test {
    test::TempDir dir;
    SettingsStore settings{FileLocations::portable(dir.path())};
    test::FakePrompter prompter;
    test::FakeAssociation association{settings};
    std::vector<std::pair<QString, bool>> notices;
    std::vector<int> max_running;
    std::vector<int> speed_limits;
    QString picked;
    // Each call adds two entries, the title and then the initial folder, so a size of 2 means one
    // call.
    QStringList picker_calls;

    void SetUp() override { settings.load_settings({}); }

    // Goes to the file on each call and not to the record, so a change kept only in memory shows
    // up as "<missing>" or as the old value.
    std::string stored(const char* section, const char* key) {
        return os::IniFile(dir / "config").read(section, key, "<missing>");
    }

    // Builds a window wired to the fixture's recorders. `ops` may be null, which stands for a
    // system where the association cannot be changed.
    std::unique_ptr<SettingsWindow> open(AssociationOperations* ops) {
        SettingsWindowServices services;
        services.settings = &settings;
        services.association = ops;
        services.set_max_running = [this](int n) { max_running.push_back(n); };
        services.set_speed_limit = [this](int n) { speed_limits.push_back(n); };
        services.notice = [this](const QString& text, bool failure) {
            notices.emplace_back(text, failure);
        };
        services.pick_folder = [this](const QString& title, const QString& initial, QWidget*) {
            picker_calls << title << initial;
            return picked;
        };
        services.prompter = &prompter;
        auto window = std::make_unique<SettingsWindow>(nullptr, std::move(services));
        // The returned unique_ptr owns the window. If closing deleted it as well, it would be
        // destroyed twice; tests about closing turn the attribute on again and release the
        // pointer.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        return window;
    }

    std::unique_ptr<SettingsWindow> open() { return open(&association); }

    const QString saved = QString::fromUtf8("设置已保存");
};

TEST_F(SettingsWindowTest, ShowsTheRecord) {
    // Set in the record only, before opening: the window has to take its first state from there.
    settings.record().system.is_union_magnet = true;
    settings.record().down.retry_num = 2;
    auto window = open();
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Tarvik下载器设置"));
    EXPECT_EQ(window->size(), QSize(400, 250));
    EXPECT_TRUE(window->magnet_check()->isChecked());
    // The value in force is shown, the default of 5 too.
    EXPECT_EQ(window->max_down_select()->currentText(), "5");
    // The list starts at 1, so the index is the value less one: a retry number of 2 stands at
    // index 1.
    EXPECT_EQ(window->retry_select()->currentIndex(), 1);
    EXPECT_EQ(window->save_dir()->text().toStdString(), settings.record().down.save_path);
    // Filling the controls must not count as the user's change, or each opening would report a
    // save.
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(stored("down", "max_down_num"), "<missing>");  // opening writes nothing
}

// The controls of the two pages stand where the window's design puts them, on their page.
TEST_F(SettingsWindowTest, ControlsStandAtTheirDesignPlaces) {
    auto window = open();
    const std::pair<const char*, QRect> places[] = {
        {"radio_magnet_scheme", QRect(11, 10, 20, 20)},
        {"select_max_down_num", QRect(126, 37, 80, 22)},
        {"select_retry_num", QRect(126, 69, 80, 22)},
        {"input_save_dir", QRect(124, 98, 172, 23)},
        {"btn_select_dir", QRect(304, 94, 30, 30)},
    };
    for (const auto& [name, place] : places) {
        // Found by object name, so renaming a control breaks this test even if its place stays the
        // same.
        const auto* control = window->findChild<QWidget*>(QString::fromLatin1(name));
        // Stops here if the name is not found, since the next line would dereference null.
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(control->geometry(), place) << name;
    }
}

TEST_F(SettingsWindowTest, ChoosingANumberStoresItAtOnce) {
    auto window = open();
    window->max_down_select()->setCurrentIndex(1);  // "2"
    EXPECT_EQ(settings.record().down.max_down_num, 2);
    EXPECT_EQ(stored("down", "max_down_num"), "2");
    // The new number is also handed on at once, so it does not wait for a restart.
    EXPECT_EQ(max_running, std::vector<int>{2});
    window->retry_select()->setCurrentIndex(2);  // "3"
    EXPECT_EQ(stored("down", "retry_num"), "3");
    // One notice for each of the two changes.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], std::make_pair(saved, false));
    // A reopened window shows the stored values.
    auto again = open();
    EXPECT_EQ(again->max_down_select()->currentText(), "2");
    EXPECT_EQ(again->retry_select()->currentText(), "3");
}

TEST_F(SettingsWindowTest, TheSpeedLimitIsStoredAndHandedToTheEnginesAtOnce) {
    auto window = open();
    QSpinBox* input = window->speed_limit_input();
    EXPECT_EQ(input->value(), 0);
    // Zero means no limit and is shown as a word instead of a number.
    EXPECT_EQ(input->text(), QString::fromUtf8("不限"));
    input->setValue(512);
    EXPECT_EQ(settings.record().down.speed_limit, 512);
    EXPECT_EQ(stored("down", "speed_limit"), "512");
    input->setValue(0);
    EXPECT_EQ(stored("down", "speed_limit"), "0");
    // The 0 has to be passed on like any other value; otherwise the engines would keep the limit
    // of 512.
    EXPECT_EQ(speed_limits, (std::vector<int>{512, 0}));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], std::make_pair(saved, false));
    input->setValue(2048);
    // A reopened window shows the stored value.
    auto again = open();
    EXPECT_EQ(again->speed_limit_input()->value(), 2048);
}

TEST_F(SettingsWindowTest, PickedFolderIsWrittenAndSurvivesARestart) {
    auto window = open();
    // Set after opening; the picker callback reads it only when the button is clicked.
    picked = QString::fromStdString((dir / "电影").string());
    QTest::mouseClick(window->select_dir_button(), Qt::LeftButton);
    EXPECT_EQ(picker_calls.value(0), QString::fromUtf8("选择保存目录"));
    EXPECT_EQ(window->save_dir()->text(), picked);
    EXPECT_EQ(stored("down", "save_path"), picked.toStdString());
    EXPECT_EQ(notices.size(), 1u);

    // A second store over the same directory stands for the next start of the program: it knows
    // only what reached the file.
    SettingsStore restarted(FileLocations::portable(dir.path()));
    restarted.load_settings({});
    EXPECT_EQ(restarted.record().down.save_path, picked.toStdString());
}

TEST_F(SettingsWindowTest, CancelledPickerChangesNothing) {
    auto window = open();
    const QString before = window->save_dir()->text();
    // An empty answer is how the picker reports that the user cancelled.
    picked.clear();
    QTest::mouseClick(window->select_dir_button(), Qt::LeftButton);
    EXPECT_EQ(window->save_dir()->text(), before);
    EXPECT_EQ(stored("down", "save_path"), "<missing>");
    EXPECT_TRUE(notices.empty());
}

TEST_F(SettingsWindowTest, SectionButtonsSwitchPagesAndMarker) {
    auto window = open();
    EXPECT_EQ(window->pages()->currentIndex(), 0);
    // The marker is compared with the button's own position, so the test holds wherever the
    // buttons are placed.
    EXPECT_EQ(window->section_marker()->y(), window->system_button()->y());
    QTest::mouseClick(window->down_button(), Qt::LeftButton);
    EXPECT_EQ(window->pages()->currentIndex(), 1);
    EXPECT_EQ(window->section_marker()->y(), window->down_button()->y());
    // The look changes along with the page: the chosen section's button turns white and the other
    // one must not be.
    EXPECT_EQ(window->down_button()->look().background, QColor(Qt::white));
    EXPECT_NE(window->system_button()->look().background, QColor(Qt::white));
    // Clicking "下载设置" again leaves page and marker where they are.
    QTest::mouseClick(window->down_button(), Qt::LeftButton);
    EXPECT_EQ(window->section(), 1);
    EXPECT_EQ(window->section_marker()->y(), window->down_button()->y());
    QTest::mouseClick(window->system_button(), Qt::LeftButton);
    EXPECT_EQ(window->pages()->currentIndex(), 0);
}

TEST_F(SettingsWindowTest, CheckingTheMagnetButtonSetsTheAssociation) {
    auto window = open();
    window->magnet_check()->click();
    // The set is followed by a get: the window reads the association back instead of trusting that
    // the request worked.
    EXPECT_EQ(association.calls, (QStringList{"set", "get"}));
    EXPECT_TRUE(window->magnet_check()->isChecked());
    EXPECT_EQ(stored("system", "is_union_magnet"), "1");
    // Goes back to 0 when the association is set; taking the association away stores 1.
    EXPECT_EQ(stored("system", "alerted_union_magnet"), "0");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::make_pair(saved, false));
}

TEST_F(SettingsWindowTest, ASetThatDoesNotTakeIsShownAsAFailure) {
    // Makes the fake's set have no effect, so the get that follows finds no association.
    association.works = false;
    auto window = open();
    window->magnet_check()->click();
    // The click has already ticked the box, so the window has to take the tick back when the
    // association did not take.
    EXPECT_FALSE(window->magnet_check()->isChecked());
    EXPECT_EQ(stored("system", "is_union_magnet"), "0");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].second);
    EXPECT_EQ(notices[0].first, QString::fromUtf8("关联失败！可能有杀毒软件拦截，请关掉并重试！"));
}

TEST_F(SettingsWindowTest, UncheckingAsksFirst) {
    // Starts with the box ticked, so that the click below is an unticking.
    settings.record().system.is_union_magnet = true;
    auto window = open();
    // The user says no: the tick returns, the association is not touched and no notice appears.
    prompter.answer = false;
    window->magnet_check()->click();
    EXPECT_EQ(prompter.shown.value(0),
              QString::fromUtf8("取消关联之后您将无法从浏览器直接点击链接调起Zemlo！确认取消吗？"));
    EXPECT_EQ(prompter.captions.value(0), QString::fromUtf8("信息："));
    EXPECT_TRUE(window->magnet_check()->isChecked());
    EXPECT_TRUE(association.calls.isEmpty());
    EXPECT_TRUE(notices.empty());

    // The same window is asked again, which shows that a refusal leaves it ready for another try.
    prompter.answer = true;
    window->magnet_check()->click();
    // Only a delete: unlike setting, removing is not read back.
    EXPECT_EQ(association.calls, QStringList{"del"});
    EXPECT_FALSE(window->magnet_check()->isChecked());
    EXPECT_EQ(stored("system", "is_union_magnet"), "0");
    EXPECT_EQ(stored("system", "alerted_union_magnet"), "1");
    // Still one in total, since the refused attempt added none.
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(SettingsWindowTest, WithoutAssociationOperationsTheButtonIsDisabled) {
    auto window = open(nullptr);
    EXPECT_FALSE(window->magnet_check()->isEnabled());
    // click() does nothing on a disabled button, so neither the tick nor a notice may appear.
    window->magnet_check()->click();
    EXPECT_FALSE(window->magnet_check()->isChecked());
    EXPECT_TRUE(notices.empty());
}

TEST_F(SettingsWindowTest, DesktopNotificationSwitchIsStoredAtOnce) {
    auto window = open();
    QCheckBox* check = window->desktop_notify_check();
    EXPECT_TRUE(check->isChecked());  // on by default
    check->click();
    EXPECT_FALSE(settings.record().system.desktop_notify);
    EXPECT_EQ(stored("system", "desktop_notify"), "0");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::make_pair(saved, false));

    // Its label is part of the switch; a reopened window shows the stored value.
    auto* label = window->findChild<QLabel*>("bq_desktop_notify");
    ASSERT_NE(label, nullptr);
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(stored("system", "desktop_notify"), "1");
    // Changed in the record only, while the file still holds "1". The new window must show it
    // unticked, so it reads the record and not the file.
    settings.record().system.desktop_notify = false;
    auto again = open();
    EXPECT_FALSE(again->desktop_notify_check()->isChecked());
}

TEST_F(SettingsWindowTest, CloseButtonDestroysTheWindowAndKeepsTheValues) {
    auto window = open();
    // Undoes what open() set, so that closing really destroys the window here.
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    // Becomes null when the window is destroyed, so it can be checked without touching freed
    // memory.
    QPointer<SettingsWindow> watched = window.get();
    window->max_down_select()->setCurrentIndex(0);
    // The unique_ptr gives up the window before it is shown; from here on closing it is what
    // deletes it.
    window.release()->show();
    QTest::mouseClick(watched->close_button(), Qt::LeftButton);
    // Deletion on close is only posted as an event, and no event loop runs here to handle it, so
    // it is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(stored("down", "max_down_num"), "1");
}

// Where the keyboard focus is in the window (also while another window is the active one).
QWidget* focused(QWidget* window) {
    // May be null when nothing in the window has had the focus; the loop below then ends at once
    // and null is returned.
    QWidget* w = window->focusWidget();
    // A spin box takes the focus in its text field; the field stands for the box.
    while (w && w->parentWidget() && w->parentWidget()->focusProxy() == w) w = w->parentWidget();
    return w;
}

TEST_F(SettingsWindowTest, TabWalksTheSectionsControlsInOrderWithCloseLast) {
    auto window = open();
    window->show_centred();
    // Tab moves the focus reliably only in an active window, so the walk must not begin before
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Opened, the window's first control has the focus, not the bar's close button.
    EXPECT_EQ(focused(window.get()), window->system_button())
        << focused(window.get())->objectName().toStdString();
    struct Case {
        const char* section;
        int index;
        // The expected stops, starting with the widget that gets the focus first. The system
        // button is repeated at the end to check that Tab goes round from the close button to the
        // start.
        std::vector<QWidget*> order;
    };
    const std::vector<Case> cases = {
        {"系统设置",
         0,
         {window->system_button(), window->down_button(), window->magnet_check(),
          window->desktop_notify_check(), window->close_button(), window->system_button()}},
        {"下载设置",
         1,
         {window->system_button(), window->down_button(), window->max_down_select(),
          window->retry_select(), window->save_dir(), window->select_dir_button(),
          window->speed_limit_input(), window->close_button(), window->system_button()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        // Tab passes over widgets that are not visible, so the section's page has to be in front
        // before the walk.
        window->select_section(c.index);
        c.order.front()->setFocus(Qt::TabFocusReason);
        // Entry 0 already has the focus, so each Tab is compared with the entry after it.
        for (std::size_t i = 1; i < c.order.size(); ++i) {
            QTest::keyClick(focused(window.get()), Qt::Key_Tab);
            EXPECT_EQ(focused(window.get()), c.order[i])
                << "step " << i << ": " << focused(window.get())->objectName().toStdString();
        }
        // Backtab walks the same way back.
        QTest::keyClick(focused(window.get()), Qt::Key_Backtab);
        // The walk ended on the last entry, the repeated system button; one step back is the entry
        // before it. With the six entries of the first section that is order[4], the close button.
        EXPECT_EQ(focused(window.get()), c.order[c.order.size() - 2]);
    }
}

TEST_F(SettingsWindowTest, EscapeFromAControlClosesAndDestroysTheWindow) {
    auto window = open();
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    QPointer<SettingsWindow> watched = window.get();
    // Released before showing, because Escape will delete the window and the unique_ptr must not
    // delete it again.
    window.release()->show_centred();
    // The retry box is on the second page, which has to be shown before the box can take the
    // focus.
    watched->select_section(1);
    watched->retry_select()->setFocus();
    // Sent to the combo box and not to the window: with its list closed, the box must let Escape
    // through to the window.
    QTest::keyClick(watched->retry_select(), Qt::Key_Escape);
    // Runs the posted deletion, without which the window would still exist at the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

// The window has no default button (every change is stored at once): Enter presses the focused
// button, or takes a typed number, and never closes the window.
TEST_F(SettingsWindowTest, EnterPressesTheFocusedButtonOrTakesTheTypedNumber) {
    auto window = open();
    window->show_centred();
    window->down_button()->setFocus();
    QTest::keyClick(window->down_button(), Qt::Key_Return);
    EXPECT_EQ(window->section(), 1);

    // The picker answers as if cancelled, as only the call itself matters here.
    picked.clear();
    window->select_dir_button()->setFocus();
    // The Enter of the number pad is a key code of its own, apart from the Return used above, so
    // both are tried.
    QTest::keyClick(window->select_dir_button(), Qt::Key_Enter, Qt::KeypadModifier);
    // One call, as each adds a title and an initial folder.
    EXPECT_EQ(picker_calls.size(), 2);

    QSpinBox* speed = window->speed_limit_input();
    speed->setFocus();
    // Selects the whole text first, so that the typed digits replace the word shown for zero
    // instead of being added to it.
    QTest::keyClick(focused(window.get()), Qt::Key_A, Qt::ControlModifier);
    // The digits go to the inner text field where there is one, as that is what takes the typing
    // in a spin box.
    QTest::keyClicks(speed->focusProxy() ? speed->focusProxy() : speed, "300");
    EXPECT_TRUE(speed_limits.empty());  // taken when typing ends
    QTest::keyClick(focused(window.get()), Qt::Key_Return);
    // A single entry of 300: the values passed on the way, 3 and 30, must not reach the engines.
    EXPECT_EQ(speed_limits, std::vector<int>{300});
    EXPECT_TRUE(window->isVisible());

    window->select_section(0);
    window->magnet_check()->setFocus();
    // Enter on the check box must neither close the window nor start a change of the association.
    QTest::keyClick(window->magnet_check(), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(association.calls.isEmpty());
}

}  // namespace
}  // namespace zemlo
