// The hardware address rule over adapter lists and a fake /sys/class/net.
#include "platform/os/hardware_identity.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.h"

namespace zemlo::os {
namespace {

// The rows fix an order of preference: a connected adapter with a device, then one with a device
// that is down, then a virtual one. Zero and random addresses are passed over at each of these
// steps, and an empty text means that nothing was left to choose.
TEST(HardwareAddress, RuleOverAdapterLists) {
    using A = NetworkAdapter;
    constexpr AddressOrigin kRandom = AddressOrigin::kRandom;
    constexpr AddressOrigin kStolen = AddressOrigin::kStolen;
    constexpr AddressOrigin kSet = AddressOrigin::kSet;
    // Sixteen zero bytes instead of the usual six, so a comparison with the six-byte zero text
    // alone would take this for a real address.
    const std::string tunnel_zero = "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00";
    struct Case {
        const char* name;
        std::vector<NetworkAdapter> adapters;
        std::string expected;
    };
    // After name and address, the two flags are connected and has_device. Rows that leave out the
    // origin use the member's default, which must count as a lasting address for these results to
    // hold. Among connected device adapters the last one wins, but among virtual ones the first:
    // bond0 is taken because br-1 before it is random.
    const std::vector<Case> cases = {
        {"last connected device adapter wins",
         {A{"eth0", "00:00:00:00:00:01", true, true}, A{"eth1", "00:00:00:00:00:02", true, true}},
         "00:00:00:00:00:02"},
        {"a disconnected or virtual adapter does not count first",
         {A{"docker0", "02:42:00:00:00:01", true, false},
          A{"eth0", "00:00:00:00:00:01", true, true}, A{"eth1", "00:00:00:00:00:02", false, true}},
         "00:00:00:00:00:01"},
        {"zero address of a connected adapter falls through to a device adapter that is down",
         {A{"eth0", "00:00:00:00:00:00", true, true}, A{"lo", "00:00:00:00:00:00", true, false},
          A{"wlan0", "AA:BB:CC:DD:EE:FF", false, true}},
         "AA:BB:CC:DD:EE:FF"},
        {"a device adapter that is down before a virtual one that is up",
         {A{"br0", "02:11:22:33:44:55", true, false, kSet},
          A{"enp3s0", "52:54:00:12:34:56", false, true}},
         "52:54:00:12:34:56"},
        {"a tunnel's sixteen zero bytes are no address",
         {A{"ip6tnl0", tunnel_zero, false, false}, A{"sit0", "00:00:00:00", false, false}},
         ""},
        {"randomly assigned addresses are skipped",
         {A{"br-1", "02:42:AC:11:00:01", true, false, kRandom},
          A{"veth1", "AE:12:34:56:78:9A", true, false, kRandom},
          A{"wlan0", "F2:00:11:22:33:44", true, true, kRandom}},
         ""},
        {"without a device adapter: the first virtual one with a lasting address",
         {A{"br-1", "02:42:AC:11:00:01", true, false, kRandom},
          A{"bond0", "00:16:3E:00:00:01", true, false, kStolen},
          A{"veth1", "AE:12:34:56:78:9A", true, false, kRandom}},
         "00:16:3E:00:00:01"},
        {"a random address of a device adapter that is up gives way to a lasting one",
         {A{"eth0", "52:54:00:00:00:01", false, true},
          A{"wlan0", "F2:00:11:22:33:44", true, true, kRandom}},
         "52:54:00:00:00:01"},
        {"no address anywhere", {A{"lo", "00:00:00:00:00:00", true, false}}, ""},
        {"no adapters", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_hardware_address(c.adapters), c.expected);
    }
}

// Builds a small class folder and follows it through both steps, listing and choosing, so the
// texts in the files are tied to the fields the choice depends on.
TEST(HardwareAddress, AdaptersFromTheClassFolder) {
    test::TempDir sys;
    // Values get a trailing newline, as in the real files, so the reader has to strip it. A null
    // assign_type leaves that file out altogether, and has_device depends on whether an entry
    // named "device" exists, not on any content.
    const auto adapter = [&](const char* name, const char* address, const char* state, bool device,
                             const char* assign_type) {
        std::filesystem::create_directories(sys / name);
        test::write_file(sys / name / "address", std::string(address) + "\n");
        test::write_file(sys / name / "operstate", std::string(state) + "\n");
        if (assign_type)
            test::write_file(sys / name / "addr_assign_type", std::string(assign_type) + "\n");
        if (device) std::filesystem::create_directories(sys / name / "device");
    };
    adapter("lo", "00:00:00:00:00:00", "unknown", false, "0");
    adapter("enp1s0", "52:54:00:ab:cd:ef", "up", true, "0");
    adapter("wlp2s0", "52:54:00:12:34:56", "down", true, nullptr);
    adapter("veth9", "ae:12:34:56:78:9a", "up", false, "1");
    // Has the same address as enp1s0, as a bond does when it takes over a member's address; type
    // "2" must therefore come out as kStolen.
    adapter("bond0", "52:54:00:ab:cd:ef", "up", false, "2");
    adapter("br0", "52:54:00:11:11:11", "up", false, "3");
    const auto adapters = list_network_adapters(sys.path());
    // Stops the test here on a wrong count, because the indexes below would otherwise run past the
    // end. They also rely on the list being sorted by name: bond0, br0, enp1s0, lo, veth9, wlp2s0.
    ASSERT_EQ(adapters.size(), 6u);
    EXPECT_EQ(adapters[0].name, "bond0");
    EXPECT_EQ(adapters[0].origin, AddressOrigin::kStolen);
    EXPECT_EQ(adapters[1].origin, AddressOrigin::kSet);
    EXPECT_EQ(adapters[2].name, "enp1s0");
    // The file holds lower-case digits; the listing turns them into upper case.
    EXPECT_EQ(adapters[2].address, "52:54:00:AB:CD:EF");
    EXPECT_TRUE(adapters[2].connected);
    EXPECT_TRUE(adapters[2].has_device);
    EXPECT_EQ(adapters[2].origin, AddressOrigin::kPermanent);
    EXPECT_FALSE(adapters[3].has_device);
    EXPECT_EQ(adapters[4].name, "veth9");
    EXPECT_EQ(adapters[4].origin, AddressOrigin::kRandom);
    EXPECT_EQ(adapters[5].name, "wlp2s0");
    EXPECT_EQ(adapters[5].origin, AddressOrigin::kPermanent);  // no addr_assign_type file
    EXPECT_FALSE(adapters[5].connected);
    // Of the four adapters that are up, enp1s0 alone has a device, so the bond and the bridge
    // listed before it do not matter.
    EXPECT_EQ(choose_hardware_address(adapters), "52:54:00:AB:CD:EF");

    // With the wired adapter unplugged and the wireless one down, the wireless one's
    // address, not the bridge's or the veth's.
    test::write_file(sys / "enp1s0" / "address", "00:00:00:00:00:00\n");
    // The folder is listed again because the earlier list still holds the old address. enp1s0 is
    // still "up" but now has a zero address, so the choice moves on to wlp2s0, which has a device
    // though it is down.
    EXPECT_EQ(choose_hardware_address(list_network_adapters(sys.path())), "52:54:00:12:34:56");
    // A folder that does not exist gives an empty list, for which the chooser returns an empty
    // text.
    EXPECT_TRUE(list_network_adapters(sys / "missing").empty());
}

TEST(HardwareAddress, NoAddressTexts) {
    // Zero is recognised at any of these lengths, and an empty text or a bare "0" counts as no
    // address too.
    for (const char* none :
         {"", "0", "00:00:00:00:00:00", "00:00:00:00:00", "00:00:00:00",
          "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00", "00:00:00:00:00:00:00:00"}) {
        EXPECT_TRUE(is_no_address(none)) << none;
    }
    // One digit other than zero is enough to make an address, whether it stands in the first byte
    // or the last.
    for (const char* some : {"00:00:00:00:00:01", "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:10",
                             "A0:00:00:00:00:00"}) {
        EXPECT_FALSE(is_no_address(some)) << some;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// regex_match has to cover the whole text, so a shorter, longer or lower-case signature fails. The
// second call must give the same text as the first.
TEST(ProcessorTexts, SignatureIsSixteenHexDigitsAndStable) {
    const std::string signature = processor_signature();
    EXPECT_TRUE(std::regex_match(signature, std::regex("[0-9A-F]{16}"))) << signature;
    EXPECT_EQ(processor_signature(), signature);
    EXPECT_LE(processor_brand().size(), 48u);
}
#endif

}  // namespace
}  // namespace zemlo::os
