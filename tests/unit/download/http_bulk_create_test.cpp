// The HTTP engine's creations during the stored list's load: each folder is read once for the
// owner records in it, and a task finds exactly the files it would find by probing its name and
// numbered names one by one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "download/http_engine.h"
#include "download/http_owner_file.h"
#include "support/temp_dir.h"

namespace zemlo::download {
namespace {

HttpEngineOptions one_thread() {
    HttpEngineOptions options;
    options.pool_threads = 1;
    return options;
}

struct Owner {
    std::string name;  // the file name the record is kept for
    std::string task_id;
};

TEST(HttpBulkCreate, ATaskFindsTheFilesItWouldFindByProbing) {
    struct Case {
        const char* name;
        std::vector<Owner> owners;
        std::string task_id;
        std::string expected;  // the name the task writes under ("" for its own name)
    };
    const Case cases[] = {
        {"no records", {}, "111", ""},
        {"its record under the name", {{"a.mp4", "111"}}, "111", ""},
        {"its record under a numbered name",
         {{"a.mp4", "999"}, {"a（2）.mp4", "111"}},
         "111",
         "a（2）.mp4"},
        {"the last numbered name", {{"a（100）.mp4", "111"}}, "111", "a（100）.mp4"},
        {"beyond the numbered names", {{"a（101）.mp4", "111"}}, "111", ""},
        {"another task's record only", {{"a（1）.mp4", "999"}}, "111", ""},
        {"another file's record", {{"b（1）.mp4", "111"}}, "111", ""},
    };
    for (const Case& c : cases) {
        zemlo::test::TempDir dir;
        const std::string folder = dir.path().string() + "/";
        for (const Owner& o : c.owners) {
            ASSERT_TRUE(
                write_owner_file(http_owner_path(folder, o.name), {o.task_id, "\"v\"", {}}));
        }
        // Not records: a folder and a FIFO named like one.
        std::filesystem::create_directory(folder + "x.mp4.tarvikown");
        ASSERT_EQ(::mkfifo((folder + "y.mp4.tarvikown").c_str(), 0600), 0);
        const EngineTaskSpec spec{"http://127.0.0.1:9/a", "a.mp4", folder, "", c.task_id};
        // A task in a folder that does not exist, beside it.
        const EngineTaskSpec elsewhere{"http://127.0.0.1:9/a", "a.mp4", folder + "missing/", "",
                                       c.task_id};

        HttpEngine probing(one_thread());
        auto probed = probing.create(spec);
        EXPECT_EQ(probing.query(*probed).file_name, c.expected) << c.name;

        HttpEngine bulk(one_thread());
        bulk.begin_bulk_create({spec, elsewhere});
        auto created = bulk.create(spec);
        auto missing = bulk.create(elsewhere);
        bulk.end_bulk_create();
        EXPECT_EQ(bulk.query(*created).file_name, c.expected) << c.name;
        EXPECT_EQ(bulk.query(*missing).file_name, "") << c.name;
    }
}

}  // namespace
}  // namespace zemlo::download
