// The outage page over the browser area: its words, its countdown to the next try, its
// button, and that it covers the area and goes when the service answers.
#include "app/windows/service_outage_page.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/flat_button.h"

namespace zemlo {
namespace {

// Puts the outage page over a plain widget that stands for the browser area and counts how often
// it asks for a new try. The tests hand it made-up outages and advance the countdown by calling
// tick() themselves, so that most of them need no waiting; the last one lets the page's own timer
// run. An outage starts the countdown, its end or the button calls the callback, and hiding the
// outage stops it.
struct ServiceOutagePageTest : ::testing::Test {
    QWidget area;
    int tries = 0;
    // Declared after `area`, its parent, and so destroyed before it. In the other order the parent
    // would delete a child that is a member and not on the heap.
    ServiceOutagePage page{[this] { ++tries; }, &area};

    void SetUp() override {
        area.resize(900, 500);
        area.show();
    }

    // The pause comes from the same function the program offers for it, so the tests' numbers
    // follow from the attempt: 4 seconds for the second, 8 for the third.
    static bridge::ServiceOutage refused(int attempt) {
        return {.failure = {bridge::LoadFailureKind::kRefused, -102},
                .address = "http://127.0.0.1:47800/",
                .page_url = "http://127.0.0.1:47800/",
                .attempt = attempt,
                .retry_seconds = bridge::retry_pause_seconds(attempt)};
    }
};

TEST_F(ServiceOutagePageTest, SaysWhatFailedWhereAndCountsDownToTheNextTry) {
    EXPECT_FALSE(page.isVisible());
    page.show_outage(refused(2));
    ASSERT_TRUE(page.isVisible());
    EXPECT_EQ(page.geometry(), area.rect());
    EXPECT_EQ(page.reason_label()->text(),
              QStringLiteral("连接被拒绝：这个地址上没有服务应答（错误 -102）。"));
    EXPECT_EQ(page.address_label()->text(), QStringLiteral("服务地址：http://127.0.0.1:47800/"));
    EXPECT_EQ(page.state_label()->text(), QStringLiteral("4 秒后自动重试"));
    EXPECT_TRUE(page.counting_down());
    // Three ticks take the count from 4 to 3, 2 and 1, and none of them may start a try; the
    // fourth, below, reaches the end.
    for (int left = 3; left > 0; --left) {
        page.tick();
        EXPECT_EQ(page.seconds_left(), left);
        EXPECT_EQ(page.state_label()->text(), QStringLiteral("%1 秒后自动重试").arg(left));
    }
    EXPECT_EQ(tries, 0);
    page.tick();
    EXPECT_EQ(tries, 1);
    // The countdown rests while a try is under way; it needs another show_outage() to start again.
    EXPECT_FALSE(page.counting_down());
    EXPECT_EQ(page.state_label()->text(), QStringLiteral("正在连接…"));
    // The next failure starts a longer countdown.
    page.show_outage(refused(3));
    EXPECT_EQ(page.seconds_left(), 8);
    EXPECT_TRUE(page.counting_down());
}

TEST_F(ServiceOutagePageTest, TheStartHintIsShownOnlyWhenGiven) {
    const std::string hint =
        "本机的云盘服务没有运行。启动它：" + std::string(bridge::kServiceStartCommand);
    page.show_outage(refused(1), hint);
    EXPECT_FALSE(page.hint_label()->isHidden());
    EXPECT_EQ(page.hint_label()->text(), QString::fromStdString(hint));
    // No hint is passed this time, and the one from the call before must not stay on the page.
    page.show_outage(refused(2));
    EXPECT_TRUE(page.hint_label()->isHidden());
}

TEST_F(ServiceOutagePageTest, TheButtonTriesAtOnceAndTheAnswerHidesThePage) {
    page.show_outage(refused(1));
    QTest::mouseClick(page.retry_button(), Qt::LeftButton);
    EXPECT_EQ(tries, 1);
    EXPECT_FALSE(page.counting_down());
    // Pressed again while the try is under way: a fresh try.
    QTest::mouseClick(page.retry_button(), Qt::LeftButton);
    EXPECT_EQ(tries, 2);
    page.hide_outage();
    EXPECT_FALSE(page.isVisible());
    EXPECT_FALSE(page.counting_down());
}

TEST_F(ServiceOutagePageTest, CoversTheAreaWhenItsSizeChangesAndTakesTextAsText) {
    auto outage = refused(1);
    // Markup in the address has to appear as typed characters, which is what the plain text format
    // checked below ensures.
    outage.address = "http://<b>host</b>:1/";
    page.show_outage(outage);
    area.resize(1200, 700);
    // Lets pending events run, so the page can follow its parent's new size before the geometry is
    // compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(page.geometry(), area.rect());
    EXPECT_EQ(page.address_label()->textFormat(), Qt::PlainText);
    // The real countdown runs on its own, once a second.
    QTest::qWait(1300);
    // The first attempt pauses for 2 seconds, and 1.3 seconds hold one tick: 2 - 1 = 1.
    EXPECT_EQ(page.seconds_left(), 1);
}

}  // namespace
}  // namespace zemlo
