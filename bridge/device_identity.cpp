/*
 * Derives a 16-digit device id and hands it to the page through a script call. init_device_id
 * queues a job that waits, calls device_id and runs the script. device_id hashes processor data
 * with the hardware address or, when there is none, with the content of an identity file that it
 * creates on first need.
 */
#include "bridge/device_identity.h"

#include <random>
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
    : config_(std::move(config)),
      page_(page),
      workers_(kMaxWorkers, kMaxWaiting, config_.launch_thread) {}

DeviceIdentity::~DeviceIdentity() {
    // Requested first, so that a job still in its delay wakes and leaves early.
    stop_.request_stop();
    workers_.stop();
}

void DeviceIdentity::init_device_id() {
    // A refused request is dropped (see the declaration).
    [[maybe_unused]] const bool started = workers_.start([this] {
        {
            // Waits `delay`, or less when the destructor asks to stop: nobody wants the id then.
            std::unique_lock<std::mutex> lock(wait_mutex_);
            // The predicate is always false, so a spurious wake-up does not shorten the delay.
            wait_.wait_for(lock, stop_.get_token(), config_.delay, [] { return false; });
        }
        if (stop_.stop_requested()) return;
        page_.run_page_script(js_call("videder.set_user_did", {device_id()}));
    });
}

std::string DeviceIdentity::device_id() {
    std::string address = call_or_empty(config_.hardware.hardware_address);
    if (os::is_no_address(address)) {
        // Held over reading, creating and reading again, so two jobs cannot each create an
        // identity. If the file cannot be written, the address stays empty.
        std::lock_guard<std::mutex> lock(file_mutex_);
        address = read_identity_file();
        if (address.empty() && create_identity_file()) address = read_identity_file();
    }
    const std::string source = call_or_empty(config_.hardware.processor_signature) +
                               call_or_empty(config_.hardware.processor_brand) + address;
    // The outer MD5 runs over the 32 hex digits of the inner one, not its raw bytes.
    return md5_hex(md5_hex(source), false, true);
}

std::string DeviceIdentity::read_identity_file() const {
    const auto bytes = os::read_whole_file(config_.identity_file);
    if (!bytes || bytes->empty()) return {};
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
