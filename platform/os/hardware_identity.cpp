/*
 * Gathers texts that describe the machine, from the processor through CPUID and from the network
 * adapters through sysfs. The adapter part has two stages: one collects a sorted list from a
 * directory, the other picks an address from a list by fixed rules without touching the system.
 * What cannot be read becomes an empty text instead of an error.
 */
#include "platform/os/hardware_identity.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/os/atomic_file.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define ZEMLO_HAS_CPUID 1
#endif

namespace zemlo::os {
namespace {

// The first line of a small sysfs file, without its line break; "" when unreadable.
std::string first_line(const std::filesystem::path& path) {
    std::string text = read_whole_file(path).value_or(std::string());
    // The break must go, because the callers compare the line with exact texts such as "up" and
    // "1".
    if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text;
}

std::string upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

std::string processor_signature() {
#ifdef ZEMLO_HAS_CPUID
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx)) return {};
    // Two numbers of eight digits and the terminating zero take exactly 17 characters.
    char text[17];
    std::snprintf(text, sizeof text, "%08X%08X", edx, eax);
    return text;
#else
    return {};
#endif
}

std::string processor_brand() {
#ifdef ZEMLO_HAS_CPUID
    // Extended leaves have their own maximum, and all three brand leaves must exist before they
    // are read.
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u) return {};
    // The registers fill 48 bytes; the last one stays zero and ends the text even when no earlier
    // byte does.
    std::array<char, 49> brand{};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        unsigned regs[4] = {};
        __get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        // The registers hold the characters in memory order, so a plain copy suffices; the second
        // leaf fills bytes 16 to 31.
        std::memcpy(brand.data() + leaf * 16, regs, 16);
    }
    return std::string(brand.data());
#else
    return {};
#endif
}

std::vector<NetworkAdapter> list_network_adapters(const std::filesystem::path& class_dir) {
    std::vector<NetworkAdapter> adapters;
    std::error_code error;
    // A directory that cannot be opened gives an empty range here, and so an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(class_dir, error)) {
        NetworkAdapter adapter;
        adapter.name = entry.path().filename().string();
        adapter.address = upper_ascii(first_line(entry.path() / "address"));
        adapter.connected = first_line(entry.path() / "operstate") == "up";
        adapter.has_device = std::filesystem::exists(entry.path() / "device", error);
        const std::string origin = first_line(entry.path() / "addr_assign_type");
        if (origin == "1") {
            adapter.origin = AddressOrigin::kRandom;
        } else if (origin == "2") {
            adapter.origin = AddressOrigin::kStolen;
        } else if (origin == "3") {
            adapter.origin = AddressOrigin::kSet;
        }
        adapters.push_back(std::move(adapter));
    }
    // Directory order is unspecified, and choose_hardware_address depends on positions, so sorting
    // keeps its answer the same between calls.
    std::sort(adapters.begin(), adapters.end(),
              [](const NetworkAdapter& a, const NetworkAdapter& b) { return a.name < b.name; });
    return adapters;
}

bool is_no_address(std::string_view address) {
    return address.find_first_not_of("0:") == std::string_view::npos;
}

std::string choose_hardware_address(const std::vector<NetworkAdapter>& adapters) {
    // Stolen and program-set addresses are accepted; only random and zero ones are turned down.
    const auto names_machine = [](const NetworkAdapter& adapter) {
        return !is_no_address(adapter.address) && adapter.origin != AddressOrigin::kRandom;
    };
    std::string chosen;
    for (const NetworkAdapter& adapter : adapters) {
        if (adapter.connected && adapter.has_device && names_machine(adapter)) {
            chosen = adapter.address;  // the last one listed wins
        }
    }
    if (!chosen.empty()) return chosen;
    // Reached when no connected device qualified. Here the first match wins, unlike above: with
    // eth0 and wlan0 both up the address is that of wlan0, with both down that of eth0.
    for (const bool device : {true, false}) {
        for (const NetworkAdapter& adapter : adapters) {
            if (adapter.has_device == device && names_machine(adapter)) return adapter.address;
        }
    }
    return {};
}

std::string hardware_address() { return choose_hardware_address(list_network_adapters()); }

}  // namespace zemlo::os
