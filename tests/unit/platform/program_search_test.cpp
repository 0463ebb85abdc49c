// Finding a program in PATH: the first executable regular file wins; directories, plain files
// and missing names do not count.
#include "platform/os/program_search.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace zemlo::os {
namespace {

TEST(ProgramSearch, FirstExecutableInPathOrder) {
    zemlo::test::TempDir dir;
    namespace fs = std::filesystem;
    for (const char* sub : {"a", "b", "c"}) fs::create_directories(dir / sub);
    zemlo::test::write_file(dir / "a" / "tool", "not executable");
    fs::create_directories(dir / "b" / "tool");  // a directory of that name
    zemlo::test::write_file(dir / "c" / "tool", "#!/bin/sh\n");
    fs::permissions(dir / "c" / "tool", fs::perms::owner_all);
    const std::string path =
        (dir / "missing").string() + ":" + (dir / "a").string() + ":" + (dir / "b").string() +
        ":" + (dir / "c").string();

    EXPECT_EQ(find_program("tool", path), dir / "c" / "tool");
    EXPECT_EQ(find_program("other", path), std::nullopt);
    EXPECT_EQ(find_program("", path), std::nullopt);
    EXPECT_EQ(find_program((dir / "c" / "tool").string(), ""), dir / "c" / "tool");
    EXPECT_EQ(find_program((dir / "a" / "tool").string(), path), std::nullopt);
}

}  // namespace
}  // namespace zemlo::os
