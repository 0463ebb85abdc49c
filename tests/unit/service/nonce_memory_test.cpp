/*
 * Checks a memory of request nonces that refuses replays within a time tolerance and has a fixed
 * capacity. Scripts feed it a series of nonces with the request's own time and the clock's
 * reading, and compare the verdict at every step. A last test fills the memory to its capacity.
 * The clock is passed in as a number, so the tests can move it forwards and back without waiting.
 */
#include "service/nonce_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemlo::service {
namespace {

using Admission = NonceMemory::Admission;

constexpr std::int64_t kNow = 1700000000;
constexpr std::int64_t kTolerance = 300;

// One call of admit: time is what the request claims, now is the clock at its arrival.
struct Step {
    const char* nonce;
    std::int64_t time;
    std::int64_t now;
    Admission expected;
};

// The steps share one memory and run in order, so a verdict depends on the steps before it.
struct Script {
    const char* name;
    std::size_t capacity;
    std::vector<Step> steps;
};

class NonceMemoryScript : public testing::TestWithParam<Script> {};

TEST_P(NonceMemoryScript, AdmitsAsTheRulesSay) {
    const Script& script = GetParam();
    NonceMemory memory(kTolerance, script.capacity);
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        EXPECT_EQ(memory.admit(step.nonce, step.time, step.now), step.expected)
            << "step " << i << ": " << step.nonce;
    }
}

// The tolerance is inclusive: at 300 past its time a nonce is still a replay, at 301 it is stale.
// A time 300 ahead therefore stays remembered for 600. In the capacity script "c" is refused with
// kFull and later admitted, so a refused nonce is not recorded. In the last script "x", 1000
// ahead, makes the memory drop "a"; the later step back must not let "a" in again.
INSTANTIATE_TEST_SUITE_P(
    Rules, NonceMemoryScript,
    testing::Values(
        Script{"ReplayRefusedWhileItsTimeIsWithinTheTolerance",
               10,
               {{"a", kNow, kNow, Admission::kAdmitted},
                {"a", kNow, kNow, Admission::kReplayed},
                {"a", kNow, kNow + kTolerance, Admission::kReplayed}}},
        // A request dated ahead of the clock stays remembered until its own time is too old.
        Script{"FutureDatedNonceLivesUntilItsOwnTimeExpires",
               10,
               {{"f", kNow + kTolerance, kNow, Admission::kAdmitted},
                {"f", kNow + kTolerance, kNow + 2 * kTolerance, Admission::kReplayed},
                {"f", kNow + kTolerance, kNow + 2 * kTolerance + 1, Admission::kStale}}},
        Script{"ExpiredNonceIsForgottenAndItsTimeRefused",
               1,
               {{"a", kNow, kNow, Admission::kAdmitted},
                {"a", kNow, kNow + kTolerance + 1, Admission::kStale},
                // "a" no longer takes the only place.
                {"b", kNow + 1, kNow + kTolerance + 1, Admission::kAdmitted}}},
        Script{"FullMemoryRefusesNewNoncesAndKeepsTheOldOnes",
               2,
               {{"a", kNow, kNow, Admission::kAdmitted},
                {"b", kNow, kNow, Admission::kAdmitted},
                {"c", kNow, kNow, Admission::kFull},
                {"a", kNow, kNow, Admission::kReplayed},
                {"b", kNow, kNow + 10, Admission::kReplayed},
                // Once "a" and "b" expire there is room again.
                {"c", kNow + 200, kNow + kTolerance + 1, Admission::kAdmitted}}},
        Script{"ClockSteppingBackNeverRevivesAForgottenTime",
               10,
               {{"a", kNow, kNow, Admission::kAdmitted},
                {"x", kNow + 1000, kNow + 1000, Admission::kAdmitted},
                // The clock goes back: "a" was forgotten, and its time stays refused.
                {"a", kNow, kNow, Admission::kStale},
                {"x", kNow + 1000, kNow, Admission::kReplayed}}}),
    [](const testing::TestParamInfo<Script>& info) { return info.param.name; });

TEST(NonceMemory, RemembersEveryNonceOfAFullWindowAtOnce) {
    // Past the capacity nothing is forgotten: the oldest nonce is still refused as a replay.
    constexpr std::size_t kCapacity = 1000;
    // All nonces carry the same time and the clock stands still, so none can expire and make room
    // during the test.
    NonceMemory memory(kTolerance, kCapacity);
    for (std::size_t i = 0; i < kCapacity; ++i) {
        ASSERT_EQ(memory.admit("n" + std::to_string(i), kNow, kNow), Admission::kAdmitted) << i;
    }
    EXPECT_EQ(memory.admit("one more", kNow, kNow), Admission::kFull);
    EXPECT_EQ(memory.admit("n0", kNow, kNow), Admission::kReplayed);
    EXPECT_EQ(memory.size(), kCapacity);
}

}  // namespace
}  // namespace zemlo::service
