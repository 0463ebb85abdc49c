// The magnet integration on real widgets: the clipboard watcher with the open-link window,
// and the association operations and start-up check running the real `linkward` against a
// temporary home folder.
#include "app/magnet_integration.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/widgets/flat_button.h"
#include "app/widgets/glyph_button.h"
#include "app/windows/open_link_window.h"
#include "app/windows/prompter.h"
#include "app/windows/settings_window.h"
#include "app/shell_notices.h"
#include "magnet/clipboard_rule.h"
#include "platform/os/ini_file.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

constexpr const char* kHash = "0123456789abcdef0123456789abcdef01234567";

// Counts how often a widget is shown.
struct ShowCounter : QObject {
    int shows = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) ++shows;
        return false;
    }
};

struct RecordingNotices : ShellNotices {
    std::vector<std::string> toasts;
    void show_toast(std::string_view text, bool failure, int) override {
        toasts.push_back((failure ? "failure: " : "success: ") + std::string(text));
    }
    void bring_to_front() override {}
};

struct MagnetUiTest : ::testing::Test {
    test::TempDir dir;
    std::filesystem::path run = dir / "run";
    std::unique_ptr<SettingsStore> settings;
    QWidget owner;
    std::vector<std::string> opened;

    void SetUp() override {
        // `linkward` inherits this environment: the association lands in the temporary home.
        std::filesystem::create_directories(dir / "home");
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::create_directories(run);
        std::filesystem::copy_file(LINKWARD_PROGRAM, run / "linkward");
        settings = std::make_unique<SettingsStore>(FileLocations::portable(run));
    }

    std::string stored(const char* key) {
        return os::IniFile(run / "config").read("system", key, "missing");
    }
};

TEST_F(MagnetUiTest, CopiedLinkShowsTheOpenLinkWindow) {
    MagnetIntegration magnet(*settings, run / "linkward");
    magnet.watch_clipboard(&owner, 100,
                           [this](const std::string& text) { opened.push_back(text); });
    QPointer<OpenLinkWindow> window = magnet.open_link_window();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());  // loaded hidden
    ShowCounter counter;
    window->installEventFilter(&counter);

    const QString link = QString("magnet:?xt=urn:btih:") + kHash;
    QGuiApplication::clipboard()->setText(link + "&dn=a");
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10000);
    EXPECT_EQ(window->link_edit()->toPlainText(), link);
    EXPECT_EQ(window->findChild<QPlainTextEdit*>("input_magnet"), window->link_edit());

    // The user may edit the link; the button opens what the box holds and hides the window.
    window->link_edit()->setPlainText(link + "&tr=x");
    QTest::mouseClick(window->open_button(), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{(link + "&tr=x").toStdString()});
    EXPECT_FALSE(window->isVisible());

    // The same text again shows nothing; the next recognised text is handled after it, so by
    // then the repeat has been seen too.
    QGuiApplication::clipboard()->setText(link + "&dn=a");
    QGuiApplication::clipboard()->setText(QString(kHash) + ".torrent");
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10000);
    EXPECT_EQ(window->link_edit()->toPlainText(), kHash);
    EXPECT_EQ(counter.shows, 2);

    // The bar's close button and a close request only hide it.
    QTest::mouseClick(window->findChild<GlyphButton*>("关闭1"), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    window->show();
    EXPECT_FALSE(window->close());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window);
    EXPECT_FALSE(window->isVisible());

    // A text with nothing in it changes nothing.
    QGuiApplication::clipboard()->setText("just words");
    QGuiApplication::clipboard()->setText(QString("x") + kHash);
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10000);
    EXPECT_EQ(counter.shows, 4);
}

TEST_F(MagnetUiTest, ACopiedTextLongerThanAnyLinkShowsNothing) {
    MagnetIntegration magnet(*settings, run / "linkward");
    magnet.watch_clipboard(&owner, 100, [](const std::string&) {});
    QPointer<OpenLinkWindow> window = magnet.open_link_window();
    ASSERT_TRUE(window);
    ShowCounter counter;
    window->installEventFilter(&counter);

    const QString link = QString("magnet:?xt=urn:btih:") + kHash;
    const int limit = static_cast<int>(magnet::ClipboardRule::kMaxLinkText);
    QGuiApplication::clipboard()->setText(link + QString(limit, QChar(' ')));
    // The next text is handled after the long one, so by then the long one has been seen.
    QGuiApplication::clipboard()->setText(QString(kHash) + ".torrent");
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10000);
    EXPECT_EQ(window->link_edit()->toPlainText(), kHash);
    EXPECT_EQ(counter.shows, 1);
}

// The settings window's check button, now enabled, runs the real `linkward` ("set", then
// "get") while the UI thread keeps running its timers.
TEST_F(MagnetUiTest, CheckButtonSetsAndRemovesTheAssociation) {
    settings->load_settings({});
    MagnetIntegration magnet(*settings, run / "linkward");
    RecordingNotices notices;
    struct YesPrompter : Prompter {
        void inform(QWidget*, const QString&) override {}
        bool confirm(QWidget*, const QString&, const QString&) override { return true; }
    } prompter;
    SettingsWindowServices services;
    services.settings = settings.get();
    services.association = &magnet;
    services.prompter = &prompter;
    SettingsWindow window(nullptr, services);
    QCheckBox* check = window.magnet_check();
    ASSERT_TRUE(check->isEnabled());
    EXPECT_FALSE(check->isChecked());

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    check->click();
    EXPECT_GT(ticks, 0) << "the UI thread was blocked while linkward ran";
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(stored("is_union_magnet"), "1");
    EXPECT_EQ(stored("alerted_union_magnet"), "0");
    EXPECT_TRUE(
        std::filesystem::exists(dir / "home/.local/share/applications/zemlo-magnet.desktop"));

    check->click();
    EXPECT_FALSE(check->isChecked());
    EXPECT_EQ(stored("alerted_union_magnet"), "1");
    EXPECT_FALSE(magnet.query_association());
    EXPECT_EQ(stored("is_union_magnet"), "0");
}

// A start that finds the association gone asks once; OK repairs it on the check's thread and
// ends with the success toast and both flags stored.
TEST_F(MagnetUiTest, StartUpCheckAsksAndRepairs) {
    os::IniFile(run / "config").write("system", "alerted_union_magnet", "0");
    MagnetIntegration magnet(*settings, run / "linkward");
    RecordingNotices notices;
    SettingsLoadHooks hooks;
    hooks.query_association = [&] { magnet.query_association(); };
    settings->load_settings(hooks);
    EXPECT_FALSE(settings->record().system.is_union_magnet);

    magnet.start_association_check(&notices);
    QMessageBox* box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (box = qobject_cast<QMessageBox*>([] {
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (w->objectName() == "association_check_box" && w->isVisible()) return w;
             return static_cast<QWidget*>(nullptr);
         }())) != nullptr,
        10000);
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8("磁力关联出错"));
    EXPECT_EQ(box->text(),
              QString::fromUtf8(
                  "检测到您未关联磁力链接，是否立即进行关联？（可直接点击磁力链接调起Zemlo）"));
    box->button(QMessageBox::Ok)->click();

    QTRY_VERIFY_WITH_TIMEOUT(!notices.toasts.empty(), 20000);
    EXPECT_EQ(notices.toasts, std::vector<std::string>{"success: 关联成功！"});
    EXPECT_TRUE(settings->record().system.is_union_magnet);
    EXPECT_FALSE(settings->record().system.alerted_union_magnet);
    EXPECT_EQ(stored("is_union_magnet"), "1");
    EXPECT_EQ(stored("alerted_union_magnet"), "0");
}

}  // namespace
}  // namespace zemlo
