// The device identity with injected hardware texts and an identity file in a temporary folder.
#include "bridge/device_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <system_error>

#include "bridge/cipher.h"
#include "recording_page.h"
#include "support/file_kinds.h"
#include "support/temp_dir.h"

namespace zemlo::bridge {
namespace {

// The config and the tests' own rc4 calls share this key; that is how the tests can read and
// prepare the identity file.
constexpr char kKey[] = "rktqbmzvoyhelpgnwfxc_qam_870652413097xnvrejc815.!~";

using test::RecordingPage;

class DeviceIdentityTest : public ::testing::Test {
  protected:
    // Only the hardware address differs between tests. The fixed timestamp makes the start of a
    // new identity predictable, and the zero delay lets init_device_id compute at once. The two
    // leading blanks of the brand are deliberate input: the expected hashes include them, so the
    // text must not be trimmed.
    DeviceIdentityConfig config(std::string address) {
        DeviceIdentityConfig c;
        c.identity_file = dir_ / "download.dll";
        c.device_key = kKey;
        c.hardware = {.processor_signature = [] { return std::string("BFEBFBFF000906EA"); },
                      .processor_brand = [] { return std::string("  Test CPU @ 3.00GHz"); },
                      .hardware_address = [address] { return address; }};
        c.millisecond_timestamp = [] { return std::string("1700000000123"); };
        c.delay = std::chrono::milliseconds(0);
        return c;
    }

    test::TempDir dir_;
    RecordingPage page_;
};

TEST_F(DeviceIdentityTest, IdFromTheHardwareIsStableAndWritesNoFile) {
    DeviceIdentity identity(config("00:1A:2B:3C:4D:5E"), page_);
    const std::string id = identity.device_id();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
    EXPECT_EQ(identity.device_id(), id);
    const std::string source = "BFEBFBFF000906EA  Test CPU @ 3.00GHz00:1A:2B:3C:4D:5E";
    // Rebuilds the id independently: signature, brand and address are joined without separators,
    // hashed, and the hex text of that hash is hashed again into the 16 digits matched above.
    EXPECT_EQ(id, md5_hex(md5_hex(source), false, true));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "download.dll"));
}

TEST_F(DeviceIdentityTest, WithoutAnAddressTheIdentityFileIsCreatedAndKept) {
    // Each of these texts counts as having no address, including all-zero ones of unusual length,
    // so the identity file takes over.
    for (const std::string none : {"", "0", "00:00:00:00:00:00", "00:00:00:00:00", "00:00:00:00",
                                   "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00"}) {
        SCOPED_TRACE(none);
        // Without this the file from the previous text would be reused and creation would be
        // tested only once.
        std::filesystem::remove(dir_ / "download.dll");
        std::string first;
        {
            // The first object is gone before the later one is made, so the equal id can only have
            // come through the file.
            DeviceIdentity identity(config(none), page_);
            first = identity.device_id();
        }
        const std::string stored = test::read_file(dir_ / "download.dll");
        ASSERT_EQ(stored.size(), DeviceIdentity::kIdentityLength);
        // RC4 is its own inverse, so the call that encrypts also decrypts and keeps the length: 13
        // timestamp digits and two random numbers of 6 digits make 25 bytes.
        const std::string text = rc4(stored, kKey);
        EXPECT_TRUE(std::regex_match(text, std::regex("1700000000123[1-9][0-9]{5}[1-9][0-9]{5}")))
            << text;
        // A later run reads the same identity and leaves the file as it is.
        DeviceIdentity later(config(none), page_);
        EXPECT_EQ(later.device_id(), first);
        EXPECT_EQ(test::read_file(dir_ / "download.dll"), stored);
        // The decrypted file text takes the place of the missing address in the hash.
        const std::string source = "BFEBFBFF000906EA  Test CPU @ 3.00GHz" + text;
        EXPECT_EQ(first, md5_hex(md5_hex(source), false, true));
    }
}

TEST_F(DeviceIdentityTest, AnIdentityFileOfAnyLengthIsUsedAsItReadsAndAnEmptyOneIsReplaced) {
    struct Case {
        const char* name;
        std::string identity;  // what the file holds, before rc4
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"short", "123", false},
        {"one byte", "7", false},
        {"empty", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir_ / "download.dll", rc4(c.identity, kKey));
        DeviceIdentity identity(config(""), page_);
        const std::string id = identity.device_id();
        // Read after device_id(), so the hash check below holds both for a kept identity and for
        // one just created.
        const std::string text = rc4(test::read_file(dir_ / "download.dll"), kKey);
        if (c.replaced) {
            EXPECT_EQ(text.size(), DeviceIdentity::kIdentityLength);
        } else {
            EXPECT_EQ(text, c.identity);
        }
        EXPECT_EQ(id, md5_hex(md5_hex("BFEBFBFF000906EA  Test CPU @ 3.00GHz" + text), false, true));
        EXPECT_EQ(identity.device_id(), id);
    }
}

TEST_F(DeviceIdentityTest, AnIdentityFileNotWrittenByTheClientIsUsedAsItReads) {
    // 30 characters, longer than an identity the client creates and without a timestamp; it must
    // be neither cut nor replaced.
    const std::string foreign = "abcdefghijklmnopqrstuvwxyz0123";
    test::write_file(dir_ / "download.dll", rc4(foreign, kKey));
    DeviceIdentity identity(config(""), page_);
    EXPECT_EQ(identity.device_id(),
              md5_hex(md5_hex("BFEBFBFF000906EA  Test CPU @ 3.00GHz" + foreign), false, true));
}

// The identity file is private whatever the umask: 0600, narrowed further by the umask.
TEST_F(DeviceIdentityTest, TheIdentityFileIsPrivate) {
    for (const mode_t mask : {022, 077}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        // The mode is fixed when the file is created, so each mask needs a new file.
        std::filesystem::remove(dir_ / "download.dll");
        test::UmaskScope scope(mask);
        DeviceIdentity identity(config(""), page_);
        identity.device_id();
        EXPECT_EQ(test::mode_of(dir_ / "download.dll"), static_cast<int>(0600 & ~mask));
        // No second file, such as a temporary one, may stay beside the identity.
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            EXPECT_EQ(entry.path().filename(), "download.dll");
        }
    }
}

TEST_F(DeviceIdentityTest, InitDeviceIdHandsTheIdToThePage) {
    DeviceIdentity identity(config("00:1A:2B:3C:4D:5E"), page_);
    identity.init_device_id();
    identity.init_device_id();
    // The scripts arrive from worker threads, hence the wait for both. Two calls give two scripts;
    // the second is not merged into the first.
    const auto scripts = page_.wait_for(2);
    const std::string expected = "videder.set_user_did('" + identity.device_id() + "')";
    EXPECT_THAT(scripts, ::testing::ElementsAre(expected, expected));
}

TEST_F(DeviceIdentityTest, WhenNoThreadCanBeCreatedTheRequestIsDroppedAndNothingEnds) {
    std::atomic<int> attempts{0};
    DeviceIdentityConfig c = config("00:1A:2B:3C:4D:5E");
    c.launch_thread = [&attempts](std::function<void()>) -> std::thread {
        // Counted before the throw, so the total of 2 shows that a failed launch does not keep the
        // next request from trying again.
        ++attempts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    {
        DeviceIdentity identity(c, page_);
        identity.init_device_id();
        identity.init_device_id();
    }
    EXPECT_EQ(attempts.load(), 2);
    EXPECT_TRUE(page_.wait_for(0).empty());
}

TEST_F(DeviceIdentityTest, DestroyingTheIdentityEndsTheWaitBeforeTheComputation) {
    DeviceIdentityConfig c = config("00:1A:2B:3C:4D:5E");
    c.delay = std::chrono::minutes(10);
    // Held by pointer so that another thread can run the destructor while this one measures the
    // time.
    auto identity = std::make_unique<DeviceIdentity>(c, page_);
    identity->init_device_id();
    auto destroyed = std::async(std::launch::async, [&] { identity.reset(); });
    // 30 seconds is generous for a slow machine yet far below the 10 minute delay, so only a
    // destructor that interrupts the wait is ready in time.
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the destructor waited for the whole delay";
    destroyed.wait();
    EXPECT_TRUE(page_.wait_for(0).empty());
}

}  // namespace
}  // namespace zemlo::bridge
