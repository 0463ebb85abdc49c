/*
 * Checks the task list file against a store that keeps tasks as fixed-size records. Most tests act
 * through one store and then load with a new one on the same path, so the answer comes from disk
 * and not from what the first store remembers. The fixed size is what the rest builds on: a
 * record's place follows from its index, an update can write single fields, and damage can be cut
 * out record by record into a separate file. Later tests cover paths that can't be opened, huge
 * files, file modes and special files, some of them for the failure log too.
 */
#include "download/task_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "download/failure_log.h"
#include "platform/os/clock.h"
#include "platform/os/text_codec.h"
#include "support/file_kinds.h"
#include "support/temp_dir.h"

namespace zemlo::download {
namespace {

using zemlo::test::read_file;
using zemlo::test::TempDir;
using zemlo::test::write_file;

constexpr std::size_t R = TaskStore::kRecordSize;

// The values are chosen to be telling: the size needs more than 32 bits, the folder has
// double-byte characters and the status is negative, so a wrong width, encoding or sign shows up.
DownloadTask make_task(std::string id, std::string filename = "a.mp4") {
    DownloadTask t;
    t.task_id = std::move(id);
    t.filename = std::move(filename);
    t.filetype = "1";
    t.filesize = 123456789012;
    t.save_path = "/home/u/下载/";
    t.url = "http://127.0.0.1/f?x=1";
    t.status = -1;
    t.progress = 0;
    t.cookie = "sid=1";
    return t;
}

std::vector<std::string> ids_of(const std::vector<DownloadTask>& tasks) {
    std::vector<std::string> ids;
    for (const auto& t : tasks) ids.push_back(t.task_id);
    return ids;
}

// GoogleTest builds a new fixture for each test, so each starts in its own empty folder. The path
// is initialised from dir, so dir has to be declared first.
class TaskStoreTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path file = dir / "down_list.dat";
};

// A missing file is the normal first start and not a problem: the load creates it with no bytes
// and reports None.
TEST_F(TaskStoreTest, FirstRunCreatesAnEmptyFile) {
    TaskStore store(file);
    const StoreLoad load = store.store_load_all();
    EXPECT_TRUE(load.tasks.empty());
    EXPECT_EQ(load.problem, StoreProblem::None);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

// Lists written earlier are read by these offsets, so a moved field would garble them. In order:
// id 20 bytes, folder 512, name 512, size 8, address 512, cookie 20, status 4, progress 4, type
// 10, together 1602.
TEST_F(TaskStoreTest, RecordLayoutIsFixed) {
    const std::string r = TaskStore::encode_record(make_task("17041358451"));
    ASSERT_EQ(r.size(), 1602u);
    EXPECT_EQ(r.substr(0, 11), "17041358451");
    EXPECT_EQ(r[11], '\0');
    // Texts are stored as GB18030, not UTF-8. The two Chinese characters take 2 bytes each there,
    // so the folder is 8 + 4 + 1 = 13 bytes long.
    EXPECT_EQ(r.substr(20, 13), os::utf8_to_gb18030("/home/u/下载/"));
    EXPECT_EQ(r.substr(532, 5), "a.mp4");
    // filesize 123456789012 = 0x1CBE991A14, little-endian at 1044.
    EXPECT_EQ(r.substr(1044, 8), std::string("\x14\x1A\x99\xBE\x1C\x00\x00\x00", 8));
    EXPECT_EQ(r.substr(1052, 22), "http://127.0.0.1/f?x=1");
    EXPECT_EQ(r.substr(1564, 5), "sid=1");
    EXPECT_EQ(r.substr(1584, 4), std::string("\xFF\xFF\xFF\xFF", 4));  // status -1
    EXPECT_EQ(r.substr(1588, 4), std::string(4, '\0'));                // progress 0
    EXPECT_EQ(r.substr(1592, 1), "1");
    // The one-byte type is followed by nine zero bytes to fill its 10, which also ends the record.
    EXPECT_EQ(r.substr(1593), std::string(9, '\0'));
}

// A width counts GB18030 bytes, while the tasks hold UTF-8. The cut must therefore be made in the
// stored encoding, at the last whole character that fits.
TEST_F(TaskStoreTest, TextsAreCutAtTheirWidthWithoutSplittingACharacter) {
    struct Case {
        const char* name;
        DownloadTask task;
        DownloadTask expected;
    };
    // Gives the same base task with one change, so a case compares whole tasks and would also
    // catch a long text spilling into the next field.
    auto with = [](auto change) {
        DownloadTask t = make_task("1");
        change(t);
        return t;
    };
    std::string chinese;
    for (int i = 0; i < 300; ++i) chinese += "影";  // 2 bytes each
    // An id of 20 bytes fills its field with no zero byte left, so reading has to stop at the
    // width. 256 double-byte characters fill the 512 bytes of the name, and each takes 3 bytes in
    // UTF-8, hence 256 * 3. For the 10-byte type, "a" and five characters need 11 bytes; the fifth
    // would be split, so four stay and 9 bytes are used. Seven letters and a four-byte character
    // also need 11, and the letters stay.
    const Case cases[] = {
        {"cookie of 30 bytes keeps 20", with([](auto& t) { t.cookie = std::string(30, 'c'); }),
         with([](auto& t) { t.cookie = std::string(20, 'c'); })},
        {"id of 20 bytes fits", with([](auto& t) { t.task_id = std::string(20, '7'); }),
         with([](auto& t) { t.task_id = std::string(20, '7'); })},
        {"file name of 300 double-byte characters keeps 256",
         with([&](auto& t) { t.filename = chinese; }),
         with([&](auto& t) { t.filename = chinese.substr(0, 256 * 3); })},
        {"odd cut drops the whole character", with([&](auto& t) { t.filetype = "a影影影影影"; }),
         with([&](auto& t) { t.filetype = "a影影影影"; })},
        {"Korean and emoji kept whole", with([](auto& t) { t.filename = "한국어 🎬.mp4"; }),
         with([](auto& t) { t.filename = "한국어 🎬.mp4"; })},
        {"cut before a four-byte character", with([](auto& t) { t.filetype = "abcdefg🎬"; }),
         with([](auto& t) { t.filetype = "abcdefg"; })},
        {"url of 600 bytes keeps 512", with([&](auto& t) { t.url = std::string(600, 'u'); }),
         with([&](auto& t) { t.url = std::string(512, 'u'); })},
        {"text after a zero byte is not stored",
         with([](auto& t) { t.cookie = std::string("ab\0cd", 5); }),
         with([](auto& t) { t.cookie = "ab"; })},
    };
    for (const Case& c : cases) {
        // Without this the records of earlier cases would still be in the file and the size check
        // below would fail.
        std::filesystem::remove(file);
        TaskStore store(file);
        store.store_add(c.task);
        const StoreLoad load = TaskStore(file).store_load_all();
        ASSERT_EQ(load.tasks.size(), 1u) << c.name;
        EXPECT_EQ(load.tasks[0], c.expected) << c.name;
    }
}

// The flag after each value says whether that value is written. An id held twice is looked up from
// the start, and the first record wins.
TEST_F(TaskStoreTest, UpdateWritesOnlyTheRequestedFieldsOfTheFirstMatch) {
    TaskStore store(file);
    store.store_add(make_task("1"));
    store.store_add(make_task("2"));
    store.store_add(make_task("2", "second.mp4"));

    // Writes status 1 and leaves the progress alone, so task "2" ends with progress 0 and not 55.
    store.store_update("2", 1, true, 55, false);
    store.store_update("1", 9, false, 40, true);
    store.store_update("1", 3, true, 100, true);
    const std::string before = read_file(file);
    // An unknown id changes nothing. The next one has 23 characters, more than the 20 of the
    // field, and must not match a record by its first part.
    store.store_update("404", 3, true, 100, true);
    store.store_update("17041358451234567890123", 3, true, 100, true);  // longer than any id
    EXPECT_EQ(read_file(file), before);

    const auto tasks = TaskStore(file).store_load_all().tasks;
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].status, 3);
    EXPECT_EQ(tasks[0].progress, 100);
    EXPECT_EQ(tasks[1].status, 1);
    EXPECT_EQ(tasks[1].progress, 0);
    EXPECT_EQ(tasks[2].status, -1);  // the duplicate id is never reached
}

// Unlike an update, a delete goes through all records: 1, 2, 3, 2, 4, 2 becomes 1, 3, 4. Leaving
// one behind would bring the task back at the next start.
TEST_F(TaskStoreTest, DeleteRemovesEveryRecordOfTheIdAndKeepsOrder) {
    TaskStore store(file);
    for (const char* id : {"1", "2", "3", "2", "4", "2"}) store.store_add(make_task(id));
    store.store_delete("2");
    EXPECT_EQ(ids_of(store.store_load_all().tasks), (std::vector<std::string>{"1", "3", "4"}));
    // After a restart too: a task held twice never comes back.
    EXPECT_EQ(ids_of(TaskStore(file).store_load_all().tasks),
              (std::vector<std::string>{"1", "3", "4"}));
    // Record "4" has moved from index 4 to index 2. A write at its old place would miss it, which
    // the status check below would show.
    store.store_update("4", 2, true, 0, false);  // the index follows the shifted records
    store.store_delete("1");
    store.store_delete("3");
    const auto tasks = store.store_load_all().tasks;
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].status, 2);
    store.store_delete("4");
    // Deleting the last record leaves a file of no bytes, not a missing one, and it loads without
    // a problem. The temporary file used for the rewrite must be gone as well.
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "down_list.dat.tmp"));
    const StoreLoad load = TaskStore(file).store_load_all();
    EXPECT_TRUE(load.tasks.empty());
    EXPECT_EQ(load.problem, StoreProblem::None);
}

TEST_F(TaskStoreTest, OnlyRecordsThatDoNotFitTheLayoutAreSetAside) {
    const std::string one = TaskStore::encode_record(make_task("1"));
    const std::string two = TaskStore::encode_record(make_task("2"));
    // Overwrites as many bytes as it is given, so the record keeps its size and the one after it
    // stays in step.
    auto damaged = [&](std::size_t at, std::string bytes) {
        std::string r = TaskStore::encode_record(make_task("8"));
        r.replace(at, bytes.size(), bytes);
        return r;
    };
    struct Case {
        const char* name;
        std::string bad;  // the record between the two good ones
    };
    // Status bytes 63 00 00 00 read as 99, which is no known status. The cookie "sid=1" ends after
    // 5 bytes and the rest of its field must be zero, so an x at its byte 10 doesn't fit. A record
    // without an id could never be updated or deleted, and a zero-filled one has no id either.
    const Case cases[] = {
        {"status out of range (a torn status write)", damaged(1584, std::string("\x63\0\0\0", 4))},
        {"bytes after the end of a text", damaged(1564 + 10, "x")},
        {"empty id", damaged(0, std::string(20, '\0'))},
        {"zero-filled record (a crash)", std::string(R, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file, one + c.bad + two);
        // Records set aside are added to this file, so the one from the case before has to go for
        // the exact comparison below.
        std::filesystem::remove(dir / "down_list.dat.bad");
        TaskStore store(file);
        const StoreLoad load = store.store_load_all();
        EXPECT_EQ(load.problem, StoreProblem::RecordsSetAside);
        EXPECT_EQ(load.set_aside, 1u);
        EXPECT_EQ(ids_of(load.tasks), (std::vector<std::string>{"1", "2"}));
        // The damaged record is kept byte for byte, and the list is rewritten without it, so the
        // next load has nothing left to report.
        EXPECT_EQ(read_file(dir / "down_list.dat.bad"), c.bad);
        EXPECT_EQ(read_file(file), one + two);
        // The store goes on with the good records at their new places.
        store.store_update("2", 3, true, 55, true);
        store.store_add(make_task("9"));
        const StoreLoad again = TaskStore(file).store_load_all();
        EXPECT_EQ(again.problem, StoreProblem::None);
        EXPECT_EQ(ids_of(again.tasks), (std::vector<std::string>{"1", "2", "9"}));
        // Record "2" moved from offset 2 * R to R when the bad one was taken out. The progress
        // read back shows that the same store wrote at the new place.
        EXPECT_EQ(again.tasks[1].progress, 55);
    }
}

TEST_F(TaskStoreTest, APartialRecordAtTheEndIsCutOffAndTheRestKept) {
    const std::string content = TaskStore::encode_record(make_task("1")) +
                                TaskStore::encode_record(make_task("2")) +
                                TaskStore::encode_record(make_task("3")).substr(0, 700);
    // Runs once with a load that repairs the file first and once with an append straight onto the
    // damaged file. Both must end with the same list.
    for (bool load_first : {true, false}) {
        write_file(file, content);
        TaskStore store(file);
        if (load_first) {
            const StoreLoad load = store.store_load_all();
            EXPECT_EQ(load.problem, StoreProblem::RecordsSetAside);
            EXPECT_EQ(load.set_aside, 1u);
            EXPECT_EQ(ids_of(load.tasks), (std::vector<std::string>{"1", "2"}));
            // The file is 2 * R + 700 bytes long, so the set-aside part is the last 700 bytes,
            // counted as one record.
            EXPECT_EQ(read_file(dir / "down_list.dat.bad"), content.substr(2 * R));
            EXPECT_EQ(std::filesystem::file_size(file), 2 * R);
        }
        // An append goes after the last whole record, over any partial one.
        store.store_add(make_task("4"));
        // Whichever way it went, the new record starts at 2 * R. Written after the 700 stray bytes
        // instead, it would be out of step and could not be read.
        EXPECT_EQ(std::filesystem::file_size(file), 3 * R) << load_first;
        EXPECT_EQ(ids_of(TaskStore(file).store_load_all().tasks),
                  (std::vector<std::string>{"1", "2", "4"}))
            << load_first;
    }
}

// The store remembers where each id is, but the file can change under it. An update has to make
// sure that the record at the remembered place still has the id, or it would write into another
// task.
TEST_F(TaskStoreTest, TheIndexFollowsAFileChangedBehindTheStore) {
    TaskStore store(file);
    store.store_add(make_task("1"));
    store.store_add(make_task("2"));
    store.store_update("2", 1, true, 0, false);  // index built
    // Another writer swaps the two records (same size, possibly the same modification time).
    write_file(file,
               TaskStore::encode_record(make_task("2")) + TaskStore::encode_record(make_task("1")));
    // The remembered place of "2" is index 1, which now holds "1". Size and time may look
    // unchanged, so only the record's own id can tell.
    store.store_update("2", 2, true, 0, false);
    auto swapped = TaskStore(file).store_load_all().tasks;
    ASSERT_EQ(ids_of(swapped), (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(swapped[0].status, 2);
    EXPECT_EQ(swapped[1].status, -1);
    // Then puts them in the other order again and adds a third.
    write_file(file, TaskStore::encode_record(make_task("2")) +
                         TaskStore::encode_record(make_task("1")) +
                         TaskStore::encode_record(make_task("3")));
    // The file now holds 2, 1, 3, all with status -1 again, since it was written from new records.
    // Task "3" was never seen by this store and must be found too.
    store.store_update("1", 3, true, 100, true);
    store.store_update("3", 2, true, 0, false);
    const auto tasks = TaskStore(file).store_load_all().tasks;
    ASSERT_EQ(ids_of(tasks), (std::vector<std::string>{"2", "1", "3"}));
    EXPECT_EQ(tasks[0].status, -1);
    EXPECT_EQ(tasks[1].status, 3);
    EXPECT_EQ(tasks[1].progress, 100);
    EXPECT_EQ(tasks[2].status, 2);
}

// The name has double-byte brackets, so it goes through the encoding. Comparing the whole task
// shows that no other field was touched.
TEST_F(TaskStoreTest, RenameRewritesTheFileNameOnly) {
    TaskStore store(file);
    store.store_add(make_task("1"));
    store.store_rename("1", "a（1）.mp4");
    const auto tasks = store.store_load_all().tasks;
    ASSERT_EQ(tasks.size(), 1u);
    DownloadTask expected = make_task("1", "a（1）.mp4");
    EXPECT_EQ(tasks[0], expected);
}

TEST_F(TaskStoreTest, AFileThatCannotBeOpenedIsRetriedForABoundedTime) {
    std::filesystem::create_directory(file);  // exists, but can never be opened for writing
    // Collects the waits instead of sleeping, so the test takes no real time and can check the
    // number and length of the pauses.
    std::vector<std::chrono::milliseconds> sleeps;
    TaskStore::Options options;
    options.open_attempts = 4;
    options.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
    TaskStore store(file, options);

    EXPECT_EQ(store.store_load_all().problem, StoreProblem::Unreadable);
    // Four attempts have three pauses between them, 1.5 seconds in all; there is none after the
    // last attempt.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(500)));
    // While it stays broken, later operations try once and do not wait.
    store.store_update("1", 1, true, 0, false);
    store.store_add(make_task("1"));
    EXPECT_EQ(sleeps.size(), 3u);
}

// A second damaged load adds its records to those an earlier load set aside.
TEST_F(TaskStoreTest, RecordsSetAsideAreAppendedToTheEarlierOnes) {
    const std::string one = TaskStore::encode_record(make_task("1"));
    const std::string first_bad(R, '\0');
    std::string second_bad = TaskStore::encode_record(make_task("7"));
    second_bad[0] = '\0';  // empty id
    write_file(file, one + first_bad);
    EXPECT_EQ(TaskStore(file).store_load_all().problem, StoreProblem::RecordsSetAside);
    write_file(file, read_file(file) + second_bad + one.substr(0, 100));
    const StoreLoad load = TaskStore(file).store_load_all();
    EXPECT_EQ(load.problem, StoreProblem::RecordsSetAside);
    // Counts what this load set aside, the record without an id and the 100-byte tail. The record
    // from the first load is in the file but not in the number.
    EXPECT_EQ(load.set_aside, 2u);
    EXPECT_EQ(read_file(dir / "down_list.dat.bad"), first_bad + second_bad + one.substr(0, 100));
    EXPECT_EQ(read_file(file), one);
}

// A file far larger than any list (a sparse 64 GiB file here) is never read: it is set aside
// whole under a free name, the notice says where, and the store goes on with an empty list.
TEST_F(TaskStoreTest, AFileFarBeyondAnyListIsSetAsideWholeUnread) {
    // Takes the first name the store would like to use, so it has to find another. The content is
    // checked again below to show that this file was left alone.
    write_file(dir / "down_list.dat.large", "an earlier one");
    // The second size is one byte more than 256 MiB, so that a file just past that mark is treated
    // like the huge one.
    for (const std::uint64_t size : {std::uint64_t{64} << 30, (std::uint64_t{256} << 20) + 1}) {
        SCOPED_TRACE(size);
        {
            write_file(file, TaskStore::encode_record(make_task("1")));
            // Makes the file longer without writing data, so it takes almost no disk space where
            // sparse files are supported. The record at its start is good, yet it must not appear
            // in the loaded tasks, since nothing is read.
            ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
        }
        TaskStore store(file);
        const StoreLoad load = store.store_load_all();
        EXPECT_EQ(load.problem, StoreProblem::FileSetAside);
        EXPECT_TRUE(load.tasks.empty());
        ASSERT_FALSE(load.set_aside_file.empty());
        EXPECT_EQ(std::filesystem::file_size(dir / load.set_aside_file), size);
        EXPECT_EQ(read_file(dir / "down_list.dat.large"), "an earlier one");
        EXPECT_EQ(std::filesystem::file_size(file), 0u);
        store.store_add(make_task("2"));
        EXPECT_EQ(ids_of(TaskStore(file).store_load_all().tasks), std::vector<std::string>{"2"});
        std::filesystem::remove(dir / load.set_aside_file);
    }
    // A store whose file is swapped for a huge one behind its back does not read it either.
    TaskStore store(file);
    store.store_load_all();
    // The store has already loaded this file as a small one, so add and update have to look at the
    // size again themselves. Reading 64 GiB into memory here would make the test fail or run for
    // very long.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(std::uint64_t{64} << 30)), 0);
    store.store_add(make_task("3"));
    store.store_update("2", 3, true, 5, true);
    EXPECT_EQ(store.store_load_all().problem, StoreProblem::FileSetAside);
}

// The list (it holds cookies), its set-aside copy, its temporary file and the failure log are
// private whatever the umask, and a rewrite never widens a file that exists.
TEST_F(TaskStoreTest, ListAndLogFilesArePrivateUnderEveryUmask) {
    // With umask 0 nothing is taken away from the mode asked for, so 0600 comes out only if the
    // files are created with it. Under 022 a plain creation with 0666 would end as 0644.
    for (const mode_t umask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE("umask " + std::to_string(umask));
        test::TempDir here;
        const auto list = here / "down_list.dat";
        test::UmaskScope mask(umask);
        TaskStore store(list);
        store.store_add(make_task("1"));
        EXPECT_EQ(test::mode_of(list), 0600);
        store.store_add(make_task("2"));
        store.store_delete("1");  // a rewrite through the temporary file
        EXPECT_EQ(test::mode_of(list), 0600);
        // Adds a zero-filled record, so the load below has something to set aside and creates the
        // .bad file under this umask.
        write_file(list, read_file(list) + std::string(R, '\0'));
        store.store_load_all();
        EXPECT_EQ(test::mode_of(here / "down_list.dat.bad"), 0600);
        EXPECT_EQ(test::mode_of(list), 0600);
        os::SystemClock clock;
        FailureLog log(here / "down_err.dat", clock);
        log.log_failure("a.mp4", "1MB", 5, 2000);
        EXPECT_EQ(test::mode_of(here / "down_err.dat"), 0600);
    }
    // An existing list of 0644 (written by an older version) is narrowed by a rewrite.
    test::UmaskScope mask(0);
    TaskStore store(file);
    store.store_add(make_task("1"));
    store.store_add(make_task("2"));
    ::chmod(file.c_str(), 0644);
    // The delete puts a newly written file in place of the list, and its mode must be 0600 and not
    // the 0644 of the file it replaces.
    store.store_delete("1");
    EXPECT_EQ(test::mode_of(file), 0600);
}

// Something other than a regular file at the list's or the log's path: nothing blocks, nothing
// is written through a link, the list loads empty with the unreadable notice.
TEST_F(TaskStoreTest, SpecialFilesAtTheListOrLogPathAreRefused) {
    for (const auto kind :
         {test::FileKind::kFifo, test::FileKind::kDanglingLink, test::FileKind::kFolder}) {
        SCOPED_TRACE(test::name_of(kind));
        test::TempDir here;
        const auto list = here / "down_list.dat";
        const auto outside = here / "outside";
        test::plant(kind, list, "kept", outside);
        // The log gets a link target of its own, so a write through one link can't be mistaken for
        // a write through the other.
        test::plant(kind, here / "down_err.dat", "kept", here / "outside2");
        TaskStore::Options options;
        options.open_attempts = 2;
        options.sleep = [](std::chrono::milliseconds) {};
        TaskStore store(list, options);
        EXPECT_EQ(store.store_load_all().problem, StoreProblem::Unreadable);
        // The add is refused as well: after a failed load the store must not put a new list in
        // place of what is there.
        store.store_add(make_task("1"));
        os::SystemClock clock;
        FailureLog(here / "down_err.dat", clock).log_failure("a.mp4", "1MB", 5, 2000);
        // Checked after load, add and log have all run, so a replacement or a write by any of them
        // would show.
        EXPECT_TRUE(test::still_planted(kind, list, "kept"));
        EXPECT_TRUE(test::still_planted(kind, here / "down_err.dat", "kept"));
    }
}

}  // namespace
}  // namespace zemlo::download
