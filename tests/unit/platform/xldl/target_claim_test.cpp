// The names the engine claims for long file names: each leaves room for libaria2's resume file
// (written through "<file>.aria2__temp") and the owner record (replaced through
// "<file>.xlowner.XXXXXX"), and the same name always gives the same file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/os/text_codec.h"
#include "platform/xldl/target_claim.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo::xldl {
namespace {

namespace fs = std::filesystem;

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t k = 0; k < times; ++k) out += piece;
    return out;
}

bool valid_utf8(const std::string& text) {
    return os::utf16_to_utf8(os::utf8_to_utf16(text)) == text;
}

// The helper files libaria2 and the engine write beside `name` can be made in `folder`.
void expect_helpers_fit(const fs::path& folder, const std::string& name) {
    for (const std::string& helper : {name + ".aria2__temp", name + ".xlowner.Ab3dE6"}) {
        SCOPED_TRACE(helper.size());
        test::write_file(folder / helper, "x");
        EXPECT_TRUE(fs::exists(folder / helper));
        fs::remove(folder / helper);
    }
}

struct NameCase {
    const char* label;
    std::string name;
    std::string kept_end;  // what a shortened name still ends with
};

std::vector<NameCase> name_cases() {
    return {
        {"240 bytes", std::string(236, 'a') + ".bin", ".bin"},
        {"241 bytes", std::string(237, 'a') + ".bin", ".bin"},
        {"243 bytes", std::string(239, 'a') + ".bin", ".bin"},
        {"244 bytes", std::string(240, 'a') + ".bin", ".bin"},
        {"249 bytes", std::string(245, 'a') + ".bin", ".bin"},
        {"250 bytes", std::string(246, 'a') + ".bin", ".bin"},
        {"255 bytes", std::string(251, 'a') + ".bin", ".bin"},
        // The cut falls inside a 3-byte character.
        {"CJK, 254 bytes", "a" + repeat("汉", 83) + ".mp4", ".mp4"},
        {"4-byte characters, 252 bytes", repeat("😀", 62) + ".bin", ".bin"},
        {"no extension, 255 bytes", std::string(255, 'n'), ""},
        {"extension too long to keep", "a." + std::string(253, 'e'), ""},
    };
}

TEST(TargetNameTest, LongNamesAreShortenedToLeaveRoomForTheHelperFiles) {
    test::TempDir dir;
    std::set<std::string> targets;
    for (const NameCase& c : name_cases()) {
        SCOPED_TRACE(c.label);
        const std::string target = target_name(c.name);
        EXPECT_TRUE(valid_utf8(target));
        EXPECT_EQ(target_name(target), target);  // a task renamed to it finds the same file
        expect_helpers_fit(dir.path(), target);
        targets.insert(target);
        if (c.name.size() <= 240) {
            EXPECT_EQ(target, c.name);
            continue;
        }
        EXPECT_NE(target, c.name);
        EXPECT_TRUE(target.ends_with(c.kept_end));
        EXPECT_EQ(c.name.rfind(target.substr(0, 8), 0), 0u) << target;
    }
    EXPECT_EQ(targets.size(), name_cases().size());
}

TEST(TargetNameTest, LongNamesThatShareTheirBeginningStayApart) {
    const std::string stem(250, 's');
    EXPECT_NE(target_name(stem + "1.bin"), target_name(stem + "2.bin"));
}

// A claim of a long name: the short name, then numbered short names while those are taken,
// and the first again (as a resume) once its resume file is there.
TEST(TargetClaimTest, LongNamesAreClaimedNumberedAndResumedUnderTheirShortNames) {
    for (const NameCase& c : {name_cases()[0], name_cases()[6], name_cases()[7]}) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        const std::string folder = dir.path().string();
        const TargetClaim first = claim_target(folder, c.name, true, true);
        ASSERT_EQ(first.fail_code, 0);
        EXPECT_EQ(first.name, target_name(c.name));
        EXPECT_FALSE(first.resume);
        const TargetClaim second = claim_target(folder, c.name, true, true);
        const TargetClaim third = claim_target(folder, c.name, true, true);
        for (const TargetClaim& numbered : {second, third}) {
            ASSERT_EQ(numbered.fail_code, 0);
            EXPECT_TRUE(fs::is_regular_file(dir / numbered.name));
            EXPECT_TRUE(valid_utf8(numbered.name));
            expect_helpers_fit(dir.path(), numbered.name);
        }
        EXPECT_NE(second.name, first.name);
        EXPECT_NE(third.name, second.name);
        EXPECT_EQ(claim_target(folder, c.name, false, true).fail_code, 13);

        test::write_file(dir / (first.name + ".aria2"), "resume");
        const TargetClaim resumed = claim_target(folder, c.name, true, true);
        EXPECT_TRUE(resumed.resume);
        EXPECT_EQ(resumed.name, first.name);
    }
}

}  // namespace
}  // namespace zemlo::xldl
