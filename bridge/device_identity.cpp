#include "bridge/device_identity.h"

#include <random>
#include <thread>
#include <utility>

#include "bridge/cipher.h"
#include "bridge/js_literal.h"
#include "platform/os/hardware_identity.h"
#include "platform/os/atomic_file.h"

namespace zemlo::bridge {
namespace {

std::string call_or_empty(const std::function<std::string()>& source) {
    return source ? source() : std::string();
}

}  // namespace

DeviceIdentity::DeviceIdentity(DeviceIdentityConfig config, PageScriptRunner& page)
    : config_(std::move(config)), page_(page) {}

void DeviceIdentity::init_device_id() {
    workers_.start([this] {
        std::this_thread::sleep_for(config_.delay);
        page_.run_page_script(js_call("videder.set_user_did", {device_id()}));
    });
}

std::string DeviceIdentity::device_id() {
    std::string address = call_or_empty(config_.hardware.hardware_address);
    if (os::is_no_address(address)) {
        std::lock_guard<std::mutex> lock(file_mutex_);
        address = read_identity_file();
        if (address.empty() && create_identity_file()) address = read_identity_file();
    }
    const std::string source = call_or_empty(config_.hardware.processor_signature) +
                               call_or_empty(config_.hardware.processor_brand) + address;
    return md5_hex(md5_hex(source), false, true);
}

std::string DeviceIdentity::read_identity_file() const {
    const auto bytes = os::read_whole_file(config_.identity_file);
    if (!bytes || bytes->size() < kIdentityLength) return {};
    return rc4(*bytes, config_.device_key);
}

bool DeviceIdentity::create_identity_file() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> six_digits(100000, 999999);
    std::string identity = call_or_empty(config_.millisecond_timestamp);
    identity += std::to_string(six_digits(generator));
    identity += std::to_string(six_digits(generator));
    return os::replace_file(config_.identity_file, rc4(identity, config_.device_key));
}

}  // namespace zemlo::bridge
