// The update check against a local service and the update notice it leads to.
#include "app/windows/update_notice.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/flat_button.h"
#include "app/widgets/glyph_button.h"
#include "ui/app/local_service.h"

namespace zemlo {
namespace {

using test::LocalService;

// The double slash is part of the expected path, so a request to /client/check_update would fail
// here. The version travels in the form body, not in the address.
TEST(UpdateCheck, RequestGoesToTheServiceWithTheVersion) {
    LocalService service(R"({"code":0})");
    check_for_update(service.base_url(), "1.0");
    EXPECT_EQ(service.path(), "//client/check_update");
    EXPECT_EQ(service.body(), "type=win&ver=1.0");
}

// An offer needs both a successful HTTP status and a code of 1, as a number or as text. The
// address plays no part: "text 1" has no go_url and still counts, while "code 0" and "no code"
// carry one and do not. With status 500 even code 1 is refused.
TEST(UpdateCheck, OnlyCodeOneOffersAnUpdate) {
    struct Case {
        const char* name;
        int status;
        const char* answer;
        bool available;
    };
    const Case cases[] = {
        {"number 1", 200, R"({"code":1,"data":{"go_url":"https://a/b","notice":"x"}})", true},
        {"text 1", 200, R"({"code":"1","data":{"notice":"x"}})", true},
        {"code 0", 200, R"({"code":0,"data":{"go_url":"https://a/b"}})", false},
        {"code 2", 200, R"({"code":2})", false},
        {"no code", 200, R"({"data":{"go_url":"https://a/b"}})", false},
        {"not JSON", 200, "<html>1</html>", false},
        {"empty", 200, "", false},
        {"error status", 500, R"({"code":1})", false},
    };
    // One service answers every case, so the reply must be replaced before each check.
    LocalService service;
    for (const Case& c : cases) {
        service.reply(c.answer, c.status);
        EXPECT_EQ(check_for_update(service.base_url(), "1.0").available, c.available) << c.name;
    }
}

TEST(UpdateCheck, NoServiceNoUpdate) {
    // Declared outside the block so that the address outlives the service, which is destroyed
    // before the check runs.
    std::string base;
    {
        LocalService gone;
        base = gone.base_url();
    }
    EXPECT_FALSE(check_for_update(base, "1.0").available);
}

struct UpdateNoticeTest : ::testing::Test {
    LocalService service;
    QStringList opened;
    int quits = 0;

    // The callbacks only record into the fixture, so "quitting" leaves the test and the notice
    // alive. They capture the fixture itself, and a notice must not use them after it is gone.
    UpdateNoticeServices services() {
        return {.open_url = [this](const QString& url) { opened << url; },
                .quit = [this] { ++quits; },
                .percent = 100};
    }
};

TEST_F(UpdateNoticeTest, CodeOneShowsTheNotesAndUpdateOpensThePageAndQuits) {
    service.reply(
        R"({"code":1,"data":{"go_url":"https://example.org/zemlo-2.0","notice":"1. 更快的下载\n2. <b>修复</b>"}})");
    // QPointer becomes null once the notice is deleted, which lets the tests observe its lifetime.
    QPointer<UpdateNotice> notice =
        load_update_notice(nullptr, check_for_update(service.base_url(), "1.0"), services());
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->size(), QSize(400, 250));
    EXPECT_EQ(notice->notes()->text(), QString::fromUtf8("1. 更快的下载\n2. <b>修复</b>"));
    // text() returns the tags whether or not they are rendered; only the format proves that <b> is
    // shown literally, since a QLabel left to detect the format could take it for markup.
    EXPECT_EQ(notice->notes()->textFormat(), Qt::PlainText);
    EXPECT_EQ(notice->update_button()->text(), QString::fromUtf8("立即更新"));

    QTest::mouseClick(notice->update_button(), Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{"https://example.org/zemlo-2.0"});
    EXPECT_EQ(quits, 1);
    delete notice;
}

TEST_F(UpdateNoticeTest, AnyOtherCodeShowsNothing) {
    // Here the code is the text "0", with a full set of data beside it.
    service.reply(R"({"code":"0","data":{"go_url":"https://example.org","notice":"x"}})");
    EXPECT_EQ(load_update_notice(nullptr, check_for_update(service.base_url(), "1.0"), services()),
              nullptr);
}

TEST_F(UpdateNoticeTest, ClosingTheNoticeLeavesTheProgramRunning) {
    UpdateOffer offer{.available = true, .page_url = "https://example.org", .notice = "n"};
    QPointer<UpdateNotice> notice = load_update_notice(nullptr, offer, services());
    ASSERT_TRUE(notice);
    QTest::mouseClick(notice->close_button(), Qt::LeftButton);
    // No event loop runs in the test, so the deferred deletion has to be delivered by hand before
    // the pointer can become null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(notice.isNull());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateNoticeTest, EnterUpdatesAndEscapeClosesTheNotice) {
    UpdateOffer offer{.available = true, .page_url = "https://example.org", .notice = "n"};
    QPointer<UpdateNotice> notice = load_update_notice(nullptr, offer, services());
    ASSERT_TRUE(notice);
    // Enter reaches the window from wherever the focus is but a button: the default button.
    QTest::keyClick(notice, Qt::Key_Return);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(opened, QStringList{"https://example.org"});

    QTest::keyClick(notice, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(notice.isNull());
    // Still 1, from Enter: Escape closes the notice without a second quit.
    EXPECT_EQ(quits, 1);
}

TEST_F(UpdateNoticeTest, OnlyWebAddressesAreOpenedButUpdateAlwaysQuits) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"http://example.org/a", true}, {"HTTPS://example.org/a", true}, {"", false},
        {"file:///etc/passwd", false},  {"javascript:alert(1)", false},  {"https://", false},
        {"/relative", false},
    };
    for (const Case& c : cases) {
        // Both records add up across calls, so each case starts from zero.
        opened.clear();
        quits = 0;
        UpdateNotice notice(nullptr, {.available = true, .page_url = c.url, .notice = ""},
                            services());
        notice.update_now();
        EXPECT_EQ(opened.size(), c.opened ? 1 : 0) << c.url;
        // A refused address still ends in one quit.
        EXPECT_EQ(quits, 1) << c.url;
    }
}

}  // namespace
}  // namespace zemlo
