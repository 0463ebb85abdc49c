// Zemlo on the reference web service: its start page shows inside the main browser and the
// commands it raises come back as the service's signed API and the page calls it expects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "support/program_install.h"
#include "support/program_run.h"
#include "support/reference_service.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

using namespace std::chrono_literals;
using test::ProgramRun;

TEST(ReferenceServiceE2e, StartPageRaisesCommandsThatComeBackSignedAndAnswered) {
    test::ReferenceService service({.auto_login = "tester"});
    ASSERT_TRUE(service.running()) << service.log();
    test::TempDir dir;
    const auto run = test::install_program(dir / "run", ZEMLO_PROGRAM);
    service.write_installation(run);
    ProgramRun zemlo(run / "Zemlo", {}, dir / "zemlo.err", test::web_engine_env());

    ASSERT_TRUE(service.wait_for_page("start", 90s)) << zemlo.stderr_text() << service.log();

    // The device identity, raised as a page query.
    ASSERT_NE(service.queue_action("start", {{"kind", "query"}, {"text", "zmlo://init_device_id/"}}),
              0);
    const auto did = service.wait_for_call("videder.set_user_did", 60s);
    ASSERT_TRUE(did.has_value()) << zemlo.stderr_text();
    const std::string id = did->at("args").at(0).get<std::string>();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;

    // A signed AJAX request: the service accepts its user id, time and nonce, and the page
    // receives the opened answer.
    ASSERT_NE(service.queue_action("start", {{"kind", "ajax"}, {"path", "api/files"}, {"body", "null"}}),
              0);
    const auto signed_request = service.wait_for_event(
        "ajax", [](const nlohmann::json& e) { return e.value("accepted", false); }, 60s);
    ASSERT_TRUE(signed_request.has_value()) << zemlo.stderr_text() << service.log();
    EXPECT_EQ(signed_request->value("user_agent", ""), "zemlo_win_1.0");
    const auto callback = service.wait_for_call("ajax.pc_callback", 60s);
    ASSERT_TRUE(callback.has_value());
    ASSERT_GE(callback->at("args").size(), 2u);
    EXPECT_FALSE(callback->at("args").at(1).get<std::string>().empty()) << *callback;
}

}  // namespace
}  // namespace zemlo
