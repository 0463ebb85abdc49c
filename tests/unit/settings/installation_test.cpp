/*
 * Checks where the installation values come from and how bad ones are treated. load starts from
 * the defaults and lets a file replace them key by key, while from_build_texts takes the three
 * values as texts. Both add a missing final slash to the URL and turn eight hex digits into four
 * separator bytes. They differ when a value is rejected: load keeps the default, whereas
 * from_build_texts leaves the URL empty and uses kFallbackSealSeparator.
 */
#include "settings/installation.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zemlo {
namespace {

TEST(Installation, FileOverridesDefaultsKeyByKey) {
    test::TempDir dir;
    const Installation defaults = Installation::defaults();
    EXPECT_TRUE(defaults.service_base_url.ends_with("/"));
    EXPECT_EQ(defaults.device_key.size(), 50u);

    EXPECT_EQ(Installation::load(dir / "missing").service_base_url, defaults.service_base_url);

    // There is no [device] section, so device_key must keep its default.
    test::write_file(dir / "installation",
                     "[service]\nbase_url=http://127.0.0.1:9/app\nseal_separator=0A0b0C0d\n");
    Installation inst = Installation::load(dir / "installation");
    EXPECT_EQ(inst.service_base_url, "http://127.0.0.1:9/app/");
    EXPECT_EQ(inst.seal_separator, (std::array<std::uint8_t, 4>{0x0a, 0x0b, 0x0c, 0x0d}));
    EXPECT_EQ(inst.device_key, defaults.device_key);

    // The ftp scheme and the five-digit separator are rejected one by one, and the valid key
    // beside them is still taken.
    test::write_file(dir / "installation",
                     "[service]\nbase_url=ftp://x/\nseal_separator=12345\n[device]\nkey=abc\n");
    inst = Installation::load(dir / "installation");
    EXPECT_EQ(inst.service_base_url, defaults.service_base_url);
    EXPECT_EQ(inst.seal_separator, defaults.seal_separator);
    EXPECT_EQ(inst.device_key, "abc");
}

TEST(Installation, MalformedBuildTextsFallBackSafely) {
    struct Case {
        const char* name;
        const char* base_url;
        const char* separator;
        std::string expected_url;
        std::array<std::uint8_t, 4> expected_separator;
    };
    // A separator needs exactly eight hex digits: 7a6d6c has six, 7a6d6c6f00 has ten, and g is not
    // a hex digit. A URL needs http or https, something after the scheme and no blank. The two are
    // judged apart, so the rows with a rejected URL still expect their separator to be parsed.
    const Case cases[] = {
        {"well formed", "https://svc.example/", "0a0B0c0D", "https://svc.example/",
         {0x0a, 0x0b, 0x0c, 0x0d}},
        {"final slash added", "http://127.0.0.1:9/app", "7a6d6c6f", "http://127.0.0.1:9/app/",
         {0x7a, 0x6d, 0x6c, 0x6f}},
        {"separator too short", "https://svc.example/", "7a6d6c", "https://svc.example/",
         kFallbackSealSeparator},
        {"separator too long", "https://svc.example/", "7a6d6c6f00", "https://svc.example/",
         kFallbackSealSeparator},
        {"separator not hex", "https://svc.example/", "7a6d6c6g", "https://svc.example/",
         kFallbackSealSeparator},
        {"separator empty", "https://svc.example/", "", "https://svc.example/",
         kFallbackSealSeparator},
        {"url of another scheme", "ftp://svc.example/", "7a6d6c6f", "", {0x7a, 0x6d, 0x6c, 0x6f}},
        {"url with a blank", "https://svc example/", "7a6d6c6f", "", {0x7a, 0x6d, 0x6c, 0x6f}},
        {"url scheme only", "https://", "7a6d6c6f", "", {0x7a, 0x6d, 0x6c, 0x6f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Installation inst = Installation::from_build_texts(c.base_url, c.separator, "key");
        EXPECT_EQ(inst.service_base_url, c.expected_url);
        EXPECT_EQ(inst.seal_separator, c.expected_separator);
        EXPECT_EQ(inst.device_key, "key");
    }
}

}  // namespace
}  // namespace zemlo
