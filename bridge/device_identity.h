// The device identity: 16 hexadecimal digits computed from the processor's signature and
// brand and a network hardware address, or, on a machine without an address, from a random
// identity kept in the identity file `download.dll` (RC4 under the installation's device key)
// so that it stays the same from run to run. The page asks for it with `init_device_id` and
// receives it through `videder.set_user_did`.
//
// Thread: init_device_id is called on the UI thread and hands each request to a worker
// thread (at most kMaxWorkers at a time, later requests wait in a queue); device_id and the
// file operations may run on any thread (the file is replaced atomically, so two requests at
// once read a whole identity). The destructor ends the waits before the computation and
// waits for the threads in flight.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "bridge/page_script_runner.h"
#include "bridge/worker_threads.h"

namespace zemlo::bridge {

// The hardware texts, injected so that tests choose them.
struct HardwareTexts {
    std::function<std::string()> processor_signature;
    std::function<std::string()> processor_brand;
    std::function<std::string()> hardware_address;  // "" or a zero address: none
};

struct DeviceIdentityConfig {
    std::filesystem::path identity_file;  // RunDirectory + "/download.dll"
    std::string device_key;               // the installation's device key text
    HardwareTexts hardware;
    // The 13-digit millisecond timestamp text the identity starts with. Any thread.
    std::function<std::string()> millisecond_timestamp;
    // The wait before the id is computed.
    std::chrono::milliseconds delay{1000};
    // Creates the worker threads; empty: std::thread.
    WorkerThreads::Launcher launch_thread{};
};

class DeviceIdentity {
  public:
    // The identity text the client writes is 25 decimal digits.
    static constexpr std::size_t kIdentityLength = 25;
    static constexpr std::size_t kMaxWorkers = 2;
    static constexpr std::size_t kMaxWaiting = 64;

    DeviceIdentity(DeviceIdentityConfig config, PageScriptRunner& page);
    ~DeviceIdentity();
    DeviceIdentity(const DeviceIdentity&) = delete;
    DeviceIdentity& operator=(const DeviceIdentity&) = delete;

    // `init_device_id`: on a worker thread, waits `delay`, computes the id and calls
    // "videder.set_user_did('<id>')" in the page. A request no worker can take (no thread
    // can be created, too many wait) is dropped: the page gets no id this time rather than an
    // empty one, which it would keep as the device's.
    void init_device_id();

    // The 16 lower-case hexadecimal digits: the short MD5 form of the lower-case MD5 hex of
    // signature + brand + address, where address is the hardware address or, when there is
    // none, the identity text of the file (a new identity is written first when the file is
    // missing, unreadable or empty).
    std::string device_id();

    // The identity text in the file, whatever it holds (also when another program wrote
    // it); "" when it is missing, unreadable or empty.
    std::string read_identity_file() const;
    // Writes a new identity (the timestamp and two random numbers of 6 digits) atomically,
    // replacing the old file; the file is private (0600, narrowed by the umask). False when
    // it cannot be written, also when its name holds no regular file (a link, a FIFO).
    bool create_identity_file();

  private:
    DeviceIdentityConfig config_;
    PageScriptRunner& page_;
    std::mutex file_mutex_;  // one creation of the identity file at a time in this process
    // Requested by the destructor: ends the waits before the computation.
    std::stop_source stop_;
    std::mutex wait_mutex_;
    std::condition_variable_any wait_;
    // Declared last: its destructor waits for the threads, which use the members above.
    WorkerThreads workers_;
};

}  // namespace zemlo::bridge
