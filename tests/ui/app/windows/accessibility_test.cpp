// The shell's windows (main, settings, batch download, popup, open link, update notice) as a
// screen reader reads them over the accessibility bus: every button is a push button with a
// name, every control that takes the focus has a name, and each window's controls are there
// with the role and the words a user would look for.
#include <QAbstractButton>
#include <QCheckBox>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "app/windows/batch_download_window.h"
#include "app/windows/main_window.h"
#include "app/windows/open_link_window.h"
#include "app/windows/popup_window.h"
#include "app/windows/settings_window.h"
#include "app/windows/update_notice.h"
#include "support/temp_dir.h"
#include "ui/app/atspi_reader.h"
#include "ui/app/fakes.h"

namespace zemlo {
namespace {

using test::AtspiControl;
using test::AtspiNode;

struct Control {
    unsigned role;
    const char* name;
};

// A window by its title, the controls it must show, and the widget it is.
struct WindowCase {
    const char* title;
    std::vector<Control> controls;
    QWidget* widget;
};

struct AccessibilityTreeTest : ::testing::Test {
    static inline std::unique_ptr<test::AtspiReader> reader;
    static void SetUpTestSuite() { reader = std::make_unique<test::AtspiReader>(); }
    static void TearDownTestSuite() { reader.reset(); }

    test::TempDir dir;
    SettingsStore settings{FileLocations::portable(dir.path())};
    test::FakePrompter prompter;
    test::FakeAssociation association{settings};
    MainWindow main_window;
    std::unique_ptr<SettingsWindow> settings_window;
    std::unique_ptr<BatchDownloadWindow> batch_window;
    PopupWindow popup_window{100};
    std::unique_ptr<OpenLinkWindow> open_link_window;
    std::unique_ptr<UpdateNotice> update_notice;

    void SetUp() override {
        ASSERT_TRUE(reader->error().isEmpty()) << reader->error().toStdString();
        settings.load_settings({});
        main_window.show();
        SettingsWindowServices settings_services;
        settings_services.settings = &settings;
        settings_services.association = &association;
        settings_services.prompter = &prompter;
        settings_window = std::make_unique<SettingsWindow>(&main_window, settings_services);
        settings_window->setAttribute(Qt::WA_DeleteOnClose, false);
        settings_window->show_centred();
        BatchDownloadServices batch_services;
        batch_services.settings = &settings;
        batch_services.prompter = &prompter;
        batch_window = std::make_unique<BatchDownloadWindow>(&main_window, batch_services);
        batch_window->show_batch_download_window();
        popup_window.show();
        open_link_window = std::make_unique<OpenLinkWindow>(&main_window, OpenLinkWindowServices{});
        open_link_window->show_link("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
        update_notice = std::make_unique<UpdateNotice>(
            &main_window, UpdateOffer{.available = true, .page_url = "", .notice = "n"},
            UpdateNoticeServices{});
        update_notice->setAttribute(Qt::WA_DeleteOnClose, false);
        update_notice->show_centred();
    }

    // The window's object on the bus, once the bridge has published it.
    std::optional<AtspiNode> window_named(const QString& title) {
        std::optional<AtspiNode> found;
        (void)QTest::qWaitFor(
            [&] {
                for (const AtspiNode& app : reader->applications()) {
                    for (const AtspiNode& window : reader->children(app)) {
                        if (reader->name(window) == title) {
                            found = window;
                            return true;
                        }
                    }
                }
                return false;
            },
            30000);
        return found;
    }
};

// The buttons a window has as widgets (not those of the windows it owns), but for the check
// boxes: assistive tools see those as check boxes.
int buttons_of(QWidget* window) {
    int count = 0;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->window() == window && !qobject_cast<QCheckBox*>(button)) ++count;
    }
    return count;
}

// What a user hears a control called: its name, or for a drop-down (which Qt on Linux names by
// its value) the words of the label that labels it.
bool called(const AtspiControl& control, const QString& words) {
    if (control.name == words) return true;
    return std::any_of(control.labels.begin(), control.labels.end(), [&](QString label) {
        while (label.endsWith(u'：')) label.chop(1);
        return label == words;
    });
}

TEST_F(AccessibilityTreeTest, EveryControlHasANameAndTheRoleOfWhatItDoes) {
    using namespace test;
    const std::vector<WindowCase> cases = {
        {"Zemlo",
         {{kRolePageTab, "我的云盘"},
          {kRolePageTab, "传输列表"},
          {kRolePushButton, "设置"},
          {kRolePushButton, "最小化"},
          {kRolePushButton, "关闭"}},
         &main_window},
        {"Tarvik下载器设置",
         {{kRolePushButton, "关闭"},
          {kRolePushButton, "系统设置"},
          {kRolePushButton, "下载设置"},
          {kRoleCheckBox, "接管磁力链接"},
          {kRoleCheckBox, "下载完成或失败时显示桌面通知"},
          {kRoleComboBox, "同时下载任务数"},
          {kRoleComboBox, "出错重试次数"},
          {kRoleText, "默认保存位置"},
          {kRolePushButton, "选择保存目录"},
          {kRoleSpinButton, "下载限速"}},
         settings_window.get()},
        {"下载设置",
         {{kRolePushButton, "关闭"},
          {kRoleText, "保存位置"},
          {kRolePushButton, "选择保存目录"},
          {kRolePushButton, "开始下载"}},
         batch_window.get()},
        {"浏览器窗口",
         {{kRolePushButton, "后退"},
          {kRolePushButton, "刷新"},
          {kRolePushButton, "最小化"},
          {kRolePushButton, "关闭"}},
         &popup_window},
        {"打开链接",
         {{kRoleText, "您剪贴板复制的链接"},
          {kRolePushButton, "打开链接"},
          {kRolePushButton, "关闭"}},
         open_link_window.get()},
        {"新版本", {{kRolePushButton, "立即更新"}, {kRolePushButton, "关闭"}}, update_notice.get()},
    };
    for (const WindowCase& window : cases) {
        SCOPED_TRACE(window.title);
        const std::optional<AtspiNode> top = window_named(QString::fromUtf8(window.title));
        ASSERT_TRUE(top) << "the window is not on the accessibility bus";
        std::vector<AtspiControl> controls;
        reader->walk(*top, [&](const AtspiControl& c) { controls.push_back(c); });

        int push_buttons = 0;
        for (const AtspiControl& c : controls) {
            const std::string where = (c.where + " / " + c.role_name).toStdString();
            if (c.role == kRolePushButton) {
                ++push_buttons;
                EXPECT_FALSE(c.name.trimmed().isEmpty())
                    << "a push button without a name in " << where;
            }
            if (c.has(kStateFocusable)) {
                EXPECT_FALSE(c.name.trimmed().isEmpty())
                    << "a focusable control without a name in " << where;
            }
        }
        // Every button of the window is on the bus as a push button: none is hidden from the
        // tools or passed off as something else.
        EXPECT_EQ(push_buttons, buttons_of(window.widget));

        for (const Control& expected : window.controls) {
            const QString name = QString::fromUtf8(expected.name);
            const bool there = std::any_of(controls.begin(), controls.end(), [&](const auto& c) {
                return c.role == expected.role && called(c, name) && c.has(kStateFocusable);
            });
            EXPECT_TRUE(there) << "no focusable control \"" << expected.name << "\" with role "
                               << expected.role;
        }
    }
}

TEST_F(AccessibilityTreeTest, TheSelectedTabAndTheButtonDescriptionsAreRead) {
    using namespace test;
    const std::optional<AtspiNode> top = window_named("Zemlo");
    ASSERT_TRUE(top);
    main_window.select_tab(1);
    std::vector<AtspiControl> controls;
    reader->walk(*top, [&](const AtspiControl& c) { controls.push_back(c); });
    auto find = [&](unsigned role, const char* name) -> const AtspiControl* {
        for (const AtspiControl& c : controls) {
            if (c.role == role && c.name == QString::fromUtf8(name)) return &c;
        }
        return nullptr;
    };
    const AtspiControl* cloud = find(kRolePageTab, "我的云盘");
    const AtspiControl* transfers = find(kRolePageTab, "传输列表");
    ASSERT_TRUE(cloud && transfers);
    EXPECT_FALSE(cloud->has(kStateSelected));
    EXPECT_TRUE(transfers->has(kStateSelected));
    // The close button only hides the window: its description says the program keeps running.
    const AtspiControl* close = find(kRolePushButton, "关闭");
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->description.contains(QString::fromUtf8("继续运行")))
        << close->description.toStdString();
}

}  // namespace
}  // namespace zemlo
