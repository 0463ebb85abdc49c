/*
 * Checks writing to files through a mapped window that moves with the write position, and the
 * table that gives out handles. A test opens a file to get a handle, seeks, writes and closes,
 * then compares the file on disk with what was written. In between it looks at the current view to
 * see where the window was placed and when it was reused. The fixture supplies a temporary folder
 * and a file table for this, while the handle table is tested on its own with plain integers.
 */
#include "download/mapped_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "download/handle_table.h"
#include "support/temp_dir.h"

namespace zemlo::download {
namespace {

using zemlo::test::read_file;
using zemlo::test::TempDir;
using zemlo::test::write_file;

// The span only points into the string. A temporary passed straight to write() is fine because it
// lives until the call ends, but the result must not be kept longer.
std::span<const std::byte> bytes_of(const std::string& s) {
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

class MappedFileTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Built from dir, so it has to be declared after it. The table follows both and is therefore
    // destroyed before the folder.
    std::filesystem::path file = dir / "part";
    MappedFileTable files;
    // Expected deltas are computed from this value, so the tests do not depend on one platform's
    // granularity.
    const std::int64_t g = MappedFileTable::allocation_granularity();

    std::int32_t open_sized(std::size_t size) {
        write_file(file, std::string(size, '\0'));
        const std::int32_t h = files.open(file);
        // An ASSERT cannot be used here, as it returns without a value and this function returns a
        // handle.
        EXPECT_NE(h, 0);
        return h;
    }
};

TEST_F(MappedFileTest, ViewIsPlacedHalfAWindowBeforeTheWrite) {
    const std::int32_t h = open_sized(1048576);
    const std::string a(131072, 'a');
    const std::string b(131072, 'b');

    ASSERT_TRUE(files.seek(h, 0, MappedFileTable::Origin::Begin));
    ASSERT_TRUE(files.write(h, bytes_of(a)));
    auto view = files.view(h);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->offset, 0);
    // The window is 81920 bytes plus the length of the write, 212992 here. Half a window before
    // position 0 would be negative, so the view starts at 0.
    EXPECT_EQ(view->length, 81920 + 131072);
    EXPECT_EQ(view->alignment_delta, 0);

    // Does not fit the first view: a new one from 131072 - 40960, aligned down.
    ASSERT_TRUE(files.seek(h, 131072, MappedFileTable::Origin::Begin));
    ASSERT_TRUE(files.write(h, bytes_of(b)));
    view = files.view(h);
    // The first view ends at 212992 but this write ends at 262144. The new view starts at 90112;
    // with a granularity of 65536 the delta would be 24576, with 4096 it would be 0.
    EXPECT_EQ(view->offset, 131072 - 40960);
    EXPECT_EQ(view->alignment_delta, (131072 - 40960) % g);
    EXPECT_EQ(view->length, 81920 + 131072);
    EXPECT_EQ(files.position(h), 262144);

    // An offset that is not aligned keeps the difference as the delta.
    ASSERT_TRUE(files.seek(h, 700001, MappedFileTable::Origin::Begin));
    ASSERT_TRUE(files.write(h, bytes_of(std::string(10, 'c'))));
    view = files.view(h);
    // The view starts at 659041; with a granularity of 4096 the mapping begins at 655360 and the
    // delta is 3681.
    EXPECT_EQ(view->offset, 700001 - 40960);
    EXPECT_EQ(view->alignment_delta, (700001 - 40960) % g);
    // A small write near it reuses the view.
    ASSERT_TRUE(files.seek(h, 690000, MappedFileTable::Origin::Begin));
    ASSERT_TRUE(files.write(h, bytes_of(std::string(5, 'd'))));
    // That view is 81930 bytes long and reaches 740971, so the five bytes at 690000 lie inside it
    // although they come before the previous write.
    EXPECT_EQ(files.view(h)->offset, 700001 - 40960);

    ASSERT_TRUE(files.close(h));
    const std::string content = read_file(file);
    ASSERT_EQ(content.size(), 1048576u);
    EXPECT_EQ(content.substr(0, 131072), a);
    EXPECT_EQ(content.substr(131072, 131072), b);
    EXPECT_EQ(content.substr(700001, 10), std::string(10, 'c'));
    EXPECT_EQ(content.substr(690000, 5), std::string(5, 'd'));
    // The byte right after the second block must still be zero.
    EXPECT_EQ(content[262144], '\0');
}

TEST_F(MappedFileTest, ViewEndsAtTheEndOfTheFile) {
    const std::int32_t h = open_sized(100000);
    ASSERT_TRUE(files.seek(h, 90000, MappedFileTable::Origin::Begin));
    ASSERT_TRUE(files.write(h, bytes_of("xyz")));
    const auto view = files.view(h);
    EXPECT_EQ(view->offset, 90000 - 40960);
    // A full window would be 81923 bytes from 49040 and pass the end, so the length is cut to the
    // 50960 bytes that are left.
    EXPECT_EQ(view->length, 100000 - (90000 - 40960));
}

TEST_F(MappedFileTest, AWritePastTheEndGrowsTheFile) {
    // The file starts empty, so even the first write has to grow it.
    const std::int32_t h = open_sized(0);
    ASSERT_TRUE(files.write(h, bytes_of("head")));
    ASSERT_TRUE(files.seek(h, 0, MappedFileTable::Origin::End));
    ASSERT_TRUE(files.write(h, bytes_of("tail")));
    EXPECT_EQ(std::filesystem::file_size(file), 8u);
    // Far past the end: the gap stays unwritten (reads as zeros).
    write_file(dir / "big", std::string(10, 'x'));
    const std::int32_t big = files.open(dir / "big");
    ASSERT_TRUE(files.seek(big, 0, MappedFileTable::Origin::End));
    ASSERT_TRUE(files.write(big, bytes_of(std::string(200000, 'y'))));
    EXPECT_EQ(std::filesystem::file_size(dir / "big"), 200010u);
    EXPECT_EQ(files.position(big), 200010);
    files.close(h);
    files.close(big);
    EXPECT_EQ(read_file(file), "headtail");
}

TEST_F(MappedFileTest, SeekIsClampedToTheFile) {
    const std::int32_t h = open_sized(100);
    struct Case {
        std::int64_t offset;
        MappedFileTable::Origin origin;
        std::int64_t position;
    };
    // The cases run in order on one handle, and those with Current start from the position before
    // them: 90 - 5 gives 85, and 42 - 100 is clamped to 0.
    const Case cases[] = {
        {10, MappedFileTable::Origin::End, 100},     {-10, MappedFileTable::Origin::End, 90},
        {-5, MappedFileTable::Origin::Current, 85},  {500, MappedFileTable::Origin::Begin, 100},
        {-1, MappedFileTable::Origin::Begin, 0},     {42, MappedFileTable::Origin::Begin, 42},
        {-100, MappedFileTable::Origin::Current, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(files.seek(h, c.offset, c.origin));
        EXPECT_EQ(files.position(h), c.position) << c.offset;
    }
}

TEST_F(MappedFileTest, AZeroByteWriteFailsAndKeepsThePosition) {
    const std::int32_t h = open_sized(100);
    ASSERT_TRUE(files.seek(h, 40, MappedFileTable::Origin::Begin));
    // An empty span is reported as a failure, not as a write of nothing that succeeded.
    EXPECT_FALSE(files.write(h, {}));
    EXPECT_EQ(files.position(h), 40);
}

TEST_F(MappedFileTest, AFileThatShrankBehindTheWriterClampsThePosition) {
    const std::int32_t h = open_sized(1000);
    ASSERT_TRUE(files.seek(h, 900, MappedFileTable::Origin::Begin));
    ASSERT_TRUE(files.write(h, bytes_of("a")));
    std::filesystem::resize_file(file, 100);
    // Moving by 0 still compares the position with the file's present size, so 901 becomes 100.
    ASSERT_TRUE(files.seek(h, 0, MappedFileTable::Origin::Current));
    EXPECT_EQ(files.position(h), 100);
    EXPECT_EQ(files.view(h)->length, 0);  // the old view was dropped
    // Written at 100, the new end, which makes the file 101 bytes long.
    ASSERT_TRUE(files.write(h, bytes_of("b")));
    files.close(h);
    EXPECT_EQ(read_file(file).size(), 101u);
}

TEST_F(MappedFileTest, UnknownAndClosedHandlesAreRefused) {
    EXPECT_EQ(files.open(dir / "missing"), 0);
    const std::int32_t h = open_sized(10);
    ASSERT_TRUE(files.close(h));
    // Covers a handle already closed, the 0 that open() returns on failure, a negative number and
    // one never given out. Nothing is opened after the close, so the number in h is not in use
    // again.
    for (std::int32_t bad : {h, 0, -1, 999999}) {
        EXPECT_FALSE(files.seek(bad, 0, MappedFileTable::Origin::Begin)) << bad;
        EXPECT_FALSE(files.write(bad, bytes_of("x"))) << bad;
        EXPECT_FALSE(files.close(bad)) << bad;
        EXPECT_FALSE(files.view(bad)) << bad;
    }
}

TEST_F(MappedFileTest, ThreadsOpenWriteAndCloseAtOnce) {
    constexpr int kThreads = 8;
    // Regions lie closer together than half a window, so each thread's view starts at 0 and covers
    // the whole 32768-byte file. The views overlap while the bytes written do not.
    constexpr int kRegion = 4096;
    write_file(file, std::string(kThreads * kRegion, '\0'));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread's number is captured by value, because the loop changes t while the threads
        // run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                const std::int32_t h = files.open(file);
                const std::string bytes(kRegion, static_cast<char>('a' + t));
                // Failures are counted in an atomic and checked after the join.
                if (h == 0 || !files.seek(h, t * kRegion, MappedFileTable::Origin::Begin) ||
                    !files.write(h, bytes_of(bytes)) || !files.close(h)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string content = read_file(file);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(content.substr(t * kRegion, kRegion),
                  std::string(kRegion, static_cast<char>('a' + t)));
    }
}

TEST(HandleTable, HandlesAreNonZeroAndFreedSlotsAreReused) {
    HandleTable<int> table;
    std::vector<std::int32_t> handles;
    for (int i = 0; i < 1001; ++i) handles.push_back(table.add(i));  // a second block
    EXPECT_EQ(handles.front(), 1);
    // A handle is the slot's index plus one, which keeps 0 free: the value 1000 is found under
    // handle 1001.
    EXPECT_EQ(handles.back(), 1001);
    int seen = -1;
    EXPECT_TRUE(table.with(1001, [&](int& v) { seen = v; }));
    EXPECT_EQ(seen, 1000);
    EXPECT_TRUE(table.release(handles[4], [](int&) {}));
    EXPECT_FALSE(table.with(handles[4], [](int&) {}));
    // Handle 5 was released, so it is given out again before the table grows; the add after that
    // gets 1002. An old copy of a released handle can thus come to mean a new entry.
    EXPECT_EQ(table.add(77), handles[4]);  // the first free slot
    EXPECT_TRUE(table.with(handles[4], [&](int& v) { seen = v; }));
    EXPECT_EQ(seen, 77);
    EXPECT_EQ(table.add(5), 1002);
}

}  // namespace
}  // namespace zemlo::download
