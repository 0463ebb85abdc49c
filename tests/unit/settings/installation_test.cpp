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

    test::write_file(dir / "installation",
                     "[service]\nbase_url=http://127.0.0.1:9/app\nseal_separator=0A0b0C0d\n");
    Installation inst = Installation::load(dir / "installation");
    EXPECT_EQ(inst.service_base_url, "http://127.0.0.1:9/app/");
    EXPECT_EQ(inst.seal_separator, (std::array<std::uint8_t, 4>{0x0a, 0x0b, 0x0c, 0x0d}));
    EXPECT_EQ(inst.device_key, defaults.device_key);

    test::write_file(dir / "installation",
                     "[service]\nbase_url=ftp://x/\nseal_separator=12345\n[device]\nkey=abc\n");
    inst = Installation::load(dir / "installation");
    EXPECT_EQ(inst.service_base_url, defaults.service_base_url);
    EXPECT_EQ(inst.seal_separator, defaults.seal_separator);
    EXPECT_EQ(inst.device_key, "abc");
}

}  // namespace
}  // namespace zemlo
