// The hardware address rule over adapter lists and a fake /sys/class/net.
#include "platform/os/hardware_identity.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.h"

namespace zemlo::os {
namespace {

TEST(HardwareAddress, RuleOverAdapterLists) {
    using A = NetworkAdapter;
    struct Case {
        const char* name;
        std::vector<NetworkAdapter> adapters;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"last connected device adapter wins",
         {A{"eth0", "00:00:00:00:00:01", true, true}, A{"eth1", "00:00:00:00:00:02", true, true}},
         "00:00:00:00:00:02"},
        {"a disconnected or virtual adapter does not count first",
         {A{"docker0", "02:42:00:00:00:01", true, false},
          A{"eth0", "00:00:00:00:00:01", true, true}, A{"eth1", "00:00:00:00:00:02", false, true}},
         "00:00:00:00:00:01"},
        {"zero address of a connected adapter falls through to the first with an address",
         {A{"eth0", "00:00:00:00:00:00", true, true}, A{"lo", "00:00:00:00:00:00", true, false},
          A{"wlan0", "AA:BB:CC:DD:EE:FF", false, true}},
         "AA:BB:CC:DD:EE:FF"},
        {"no address anywhere", {A{"lo", "00:00:00:00:00:00", true, false}}, ""},
        {"no adapters", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_hardware_address(c.adapters), c.expected);
    }
}

TEST(HardwareAddress, AdaptersFromTheClassFolder) {
    test::TempDir sys;
    const auto adapter = [&](const char* name, const char* address, const char* state,
                             bool device) {
        std::filesystem::create_directories(sys / name);
        test::write_file(sys / name / "address", std::string(address) + "\n");
        test::write_file(sys / name / "operstate", std::string(state) + "\n");
        if (device) std::filesystem::create_directories(sys / name / "device");
    };
    adapter("lo", "00:00:00:00:00:00", "unknown", false);
    adapter("enp1s0", "52:54:00:ab:cd:ef", "up", true);
    adapter("wlp2s0", "52:54:00:12:34:56", "down", true);
    const auto adapters = list_network_adapters(sys.path());
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_EQ(adapters[0].name, "enp1s0");
    EXPECT_EQ(adapters[0].address, "52:54:00:AB:CD:EF");
    EXPECT_TRUE(adapters[0].connected);
    EXPECT_TRUE(adapters[0].has_device);
    EXPECT_FALSE(adapters[1].has_device);
    EXPECT_FALSE(adapters[2].connected);
    EXPECT_EQ(choose_hardware_address(adapters), "52:54:00:AB:CD:EF");
    EXPECT_TRUE(list_network_adapters(sys / "missing").empty());
}

TEST(HardwareAddress, NoAddressTexts) {
    for (const char* none : {"", "0", "00:00:00:00:00:00", "00:00:00:00:00", "00:00:00:00"}) {
        EXPECT_TRUE(is_no_address(none)) << none;
    }
    EXPECT_FALSE(is_no_address("00:00:00:00:00:01"));
}

#if defined(__x86_64__) || defined(__i386__)
TEST(ProcessorTexts, SignatureIsSixteenHexDigitsAndStable) {
    const std::string signature = processor_signature();
    EXPECT_TRUE(std::regex_match(signature, std::regex("[0-9A-F]{16}"))) << signature;
    EXPECT_EQ(processor_signature(), signature);
    EXPECT_LE(processor_brand().size(), 48u);
}
#endif

}  // namespace
}  // namespace zemlo::os
