// The hardware texts the device identity is computed from: the processor's signature and
// brand (CPUID on x86, empty texts elsewhere) and a network hardware address from
// /sys/class/net.
//
// Thread safety: every call is independent; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zemlo::os {

// 16 upper-case hexadecimal digits: EDX then EAX of CPUID leaf 1 (ECX 0), 8 digits each.
// Empty where there is no CPUID.
std::string processor_signature();

// The 48 bytes of CPUID leaves 0x80000002 to 0x80000004 (EAX, EBX, ECX, EDX of each) up to
// the first zero byte; leading spaces kept. Empty where the leaves do not exist.
std::string processor_brand();

// How the kernel assigned an adapter's address (`addr_assign_type`).
enum class AddressOrigin {
    kPermanent = 0,  // burnt into the device, or a missing or unknown value
    kRandom = 1,     // made up at creation: a bridge, veth or dummy gets a new one each boot
    kStolen = 2,     // copied from another device (a VLAN or bond from its port)
    kSet = 3,        // set by a program
};

struct NetworkAdapter {
    std::string name;
    // The bytes as upper-case hexadecimal pairs joined with ":" (as the system lists it):
    // six for Ethernet, other lengths for other links (16 for some tunnels).
    std::string address;
    bool connected = false;   // its operational state is "up"
    bool has_device = false;  // backed by a hardware device (not a virtual interface)
    AddressOrigin origin = AddressOrigin::kPermanent;
};

// The adapters under `class_dir` (normally /sys/class/net), ordered by name.
std::vector<NetworkAdapter> list_network_adapters(
    const std::filesystem::path& class_dir = "/sys/class/net");

// True for the texts that count as no address: "" and every text of zero bytes only
// ("0", "00:00:00:00:00:00", "00:00:00:00", a tunnel's 16 zero bytes, ...).
bool is_no_address(std::string_view address);

// The address the identity uses, from an address that names this machine: never a zero one
// nor a randomly assigned one (which may change with every boot). In this order:
//   1. among the connected adapters backed by a device, the last one listed;
//   2. the first adapter backed by a device, connected or not;
//   3. the first other adapter;
// "" when no adapter has such an address.
std::string choose_hardware_address(const std::vector<NetworkAdapter>& adapters);

// choose_hardware_address of this machine's adapters.
std::string hardware_address();

}  // namespace zemlo::os
