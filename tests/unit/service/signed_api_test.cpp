/*
 * Checks both ends of a sealed request: the tests seal a body as a client would, and
 * SignedApi::check must open it or refuse it with a one-word reason. A request consists of a
 * cookie with user_id, a decimal time, and a body that starts with a 16-byte nonce followed by the
 * sealed text. User, time, nonce and separator all go into the sealing, and the answer is sealed
 * with the same values. A SignedApi remembers the nonces it accepted, so tests build their own
 * instance. The current time is an argument, so expiry is tested without waiting.
 */
#include "service/signed_api.h"

#include <gtest/gtest.h>

#include "bridge/sealed_payload.h"

namespace zemlo::service {
namespace {

// The tests seal with the same separator that they give to SignedApi; both sides have to agree on
// it for a body to open.
constexpr bridge::SealSeparator kSeparator = {0x7a, 0x6d, 0x6c, 0x6f};
constexpr std::int64_t kNow = 1700000000;
constexpr std::int64_t kTolerance = 300;
// Exactly 16 bytes, the length check cuts off the front of the body.
const std::string kNonce = "0123456789abcdef";

// Builds a request body: the nonce in clear, then the sealed text, or nothing after the nonce when
// the text is empty. The default user and time match the cookie and time most tests send; passing
// another value seals the body under a key that check will not derive.
std::string sealed_body(const std::string& nonce, const std::string& text,
                        const std::string& user = "42", std::int64_t time = kNow) {
    return nonce + (text.empty() ? "" : bridge::seal_payload(user, time, nonce, text, kSeparator));
}

TEST(SignedApi, OpensTheBodyAndSealsTheAnswerUnderTheSameKey) {
    SignedApi api(kSeparator, kTolerance);
    const SignedCheck check = api.check("user_id=42; sid=x", std::to_string(kNow),
                                        sealed_body(kNonce, "text=%E4%B8%AD"), true, kNow);
    ASSERT_TRUE(check.accepted) << check.reason;
    EXPECT_EQ(check.request.user_id, "42");
    EXPECT_EQ(check.request.time, kNow);
    EXPECT_EQ(check.request.nonce, kNonce);
    // The opened text is still percent-encoded; decoding is left to form_field.
    EXPECT_EQ(check.request.body, "text=%E4%B8%AD");

    // Quotes, backslashes and a multi-byte character must come back byte for byte.
    const std::string answer = "{\"text\":\"it's \\\\ 中\"}";
    const std::string sealed = api.seal_answer(check.request, answer);
    EXPECT_EQ(sealed.size() % 16, 0u);
    // The client can open the answer with the user, time and nonce it sent, so nothing more has to
    // travel with it.
    EXPECT_EQ(bridge::open_payload("42", kNow, kNonce, sealed, kSeparator), answer);
}

TEST(SignedApi, NonceAloneIsARequestWithoutBody) {
    SignedApi api(kSeparator, kTolerance);
    const SignedCheck check = api.check("user_id=42", std::to_string(kNow), kNonce, true, kNow);
    ASSERT_TRUE(check.accepted) << check.reason;
    EXPECT_EQ(check.request.body, "");
}

TEST(SignedApi, TimeWithinToleranceOnEitherSideIsAccepted) {
    SignedApi api(kSeparator, kTolerance);
    // Both limits are inclusive: 1699999700 and 1700000300 pass. The two calls need different
    // nonces, because the same instance would refuse a repeated one.
    EXPECT_TRUE(api.check("user_id=42", std::to_string(kNow - kTolerance), "aaaaaaaaaaaaaaaa",
                          true, kNow)
                    .accepted);
    EXPECT_TRUE(api.check("user_id=42", std::to_string(kNow + kTolerance), "bbbbbbbbbbbbbbbb",
                          true, kNow)
                    .accepted);
}

struct Refusal {
    // Becomes part of the test name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::string cookie;
    std::string time;
    std::string body;
    // Passed straight to check, which is told by its caller whether the user exists.
    bool known_user;
    const char* reason;
};

class SignedApiRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(SignedApiRefusal, RefusesWithItsReason) {
    const Refusal& r = GetParam();
    // A fresh instance for each row, since many rows reuse kNonce.
    SignedApi api(kSeparator, kTolerance);
    const SignedCheck check = api.check(r.cookie, r.time, r.body, r.known_user, kNow);
    EXPECT_FALSE(check.accepted);
    EXPECT_EQ(check.reason, r.reason);
}

// Each row spoils one part of a good request, so the reason shows which check refused it. TooOld
// and TooNew lie one past the inclusive limits, at 1699999699 and 1700000301. TimeNotDigits ends
// in two letters O. NonceWithZeroByte passes the length 16 explicitly; without it the string would
// end at the zero byte after 7 characters and test the length instead. BodyNotWholeBlocks leaves 3
// bytes after the nonce, not a multiple of 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignedApiRefusal,
    testing::Values(
        Refusal{"UnknownUser", "user_id=42", std::to_string(kNow), kNonce, false, "user"},
        Refusal{"NoUserCookie", "sid=42", std::to_string(kNow), kNonce, true, "user"},
        Refusal{"EmptyUserId", "user_id=", std::to_string(kNow), kNonce, true, "user"},
        Refusal{"TooOld", "user_id=42", std::to_string(kNow - kTolerance - 1), kNonce, true,
                "time"},
        Refusal{"TooNew", "user_id=42", std::to_string(kNow + kTolerance + 1), kNonce, true,
                "time"},
        Refusal{"NoTime", "user_id=42", "", kNonce, true, "time"},
        Refusal{"TimeNotDigits", "user_id=42", "17000000OO", kNonce, true, "time"},
        Refusal{"NegativeTime", "user_id=42", "-1", kNonce, true, "time"},
        Refusal{"ShortNonce", "user_id=42", std::to_string(kNow), "0123456789abcde", true,
                "nonce"},
        Refusal{"NonceWithZeroByte", "user_id=42", std::to_string(kNow),
                std::string("0123456\0" "89abcdef", 16), true, "nonce"},
        Refusal{"BodyNotWholeBlocks", "user_id=42", std::to_string(kNow), kNonce + "abc", true,
                "body"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(SignedApi, ANonceIsAcceptedOnlyOnce) {
    SignedApi api(kSeparator, kTolerance);
    const std::string body = sealed_body(kNonce, "a=1");
    EXPECT_TRUE(api.check("user_id=42", std::to_string(kNow), body, true, kNow).accepted);
    const SignedCheck replay = api.check("user_id=42", std::to_string(kNow), body, true, kNow);
    EXPECT_FALSE(replay.accepted);
    EXPECT_EQ(replay.reason, "nonce");
    // A refused request does not use up its nonce.
    const std::string other = "fedcba9876543210";
    // Time 1 is far outside the window, so this fails before the nonce is stored.
    EXPECT_FALSE(api.check("user_id=42", "1", sealed_body(other, "a=1"), true, kNow).accepted);
    EXPECT_TRUE(api.check("user_id=42", std::to_string(kNow), sealed_body(other, "a=1"), true, kNow)
                    .accepted);
}

// A 16-byte nonce made of the number i.
std::string numbered_nonce(std::size_t i) {
    // For 0 this gives "nonce-0" and nine dots. The padding is not a digit, so different numbers
    // give different nonces as long as they have at most ten digits.
    std::string nonce = "nonce-" + std::to_string(i);
    nonce.resize(16, '.');
    return nonce;
}

TEST(SignedApi, AReplayInsideTheTimeWindowIsRefusedHoweverManyRequestsCameBetween) {
    SignedApi api(kSeparator, kTolerance);
    const std::string time = std::to_string(kNow);
    ASSERT_TRUE(api.check("user_id=42", time, numbered_nonce(0), true, kNow).accepted);
    // Starts at 1 because nonce 0 is already stored, so the memory ends up exactly full.
    for (std::size_t i = 1; i < SignedApi::kDefaultNonceCapacity; ++i) {
        ASSERT_TRUE(api.check("user_id=42", time, numbered_nonce(i), true, kNow).accepted) << i;
    }
    struct Case {
        const char* name;
        std::string nonce;
        std::int64_t time;
        std::int64_t now;
        bool accepted;
        const char* reason;
    };
    // At 1700000301 a request stamped kNow is 301 old, the first moment it falls outside the
    // window.
    constexpr std::int64_t kLater = kNow + kTolerance + 1;
    // The rows run in order on the same full instance. The first replay still has a valid time, so
    // only the remembered nonce stops it. A full memory refuses new requests instead of dropping
    // old nonces, which would let them be replayed. The second row's nonce is not stored, so the
    // third row can use it.
    for (const Case& c : {
             Case{"replay of the first", numbered_nonce(0), kNow, kNow + kTolerance, false,
                  "nonce"},
             Case{"new nonce, memory full", "another-nonce-01", kNow + 1, kNow + 1, false,
                  "full"},
             // Once the window has passed, the old requests expire and new ones are taken.
             Case{"new nonce, window passed", "another-nonce-01", kLater, kLater, true, ""},
         }) {
        const SignedCheck check =
            api.check("user_id=42", std::to_string(c.time), c.nonce, true, c.now);
        EXPECT_EQ(check.accepted, c.accepted) << c.name;
        EXPECT_EQ(check.reason, c.reason) << c.name;
    }
}

TEST(SignedApi, ABodySealedForAnotherUserOpensToSomethingElse) {
    SignedApi api(kSeparator, kTolerance);
    const SignedCheck check = api.check("user_id=42", std::to_string(kNow),
                                        sealed_body(kNonce, "text=hello", "43"), true, kNow);
    // Acceptance covers user, time, nonce and block length; it does not say that the text was
    // sealed for this user.
    ASSERT_TRUE(check.accepted);
    EXPECT_NE(check.request.body, "text=hello");
}

TEST(FormField, DecodesPercentAndPlus) {
    const std::string body = "a=1&text=%E4%B8%AD+x%27%5C&flag&text=second";
    // The first of two fields with the same name wins, and a plus sign becomes a space.
    EXPECT_EQ(form_field(body, "text"), "中 x'\\");
    EXPECT_EQ(form_field(body, "a"), "1");
    // A field without a value and a missing field both give an empty string, so a caller cannot
    // tell them apart.
    EXPECT_EQ(form_field(body, "flag"), "");
    EXPECT_EQ(form_field(body, "missing"), "");
    // Escapes that are not two hex digits, or are cut short, stay as they are.
    EXPECT_EQ(form_field("x=%zz%4", "x"), "%zz%4");
}

}  // namespace
}  // namespace zemlo::service
