// What the engine keeps and reports against scripted servers on 127.0.0.1: a file replaced on
// the server never mixes two versions, a resume asks for no segment written before (after a
// stop, at the engine's end, and from the files a kill leaves), the percent is the share of
// bytes written, every moment of a finish leaves files the next start completes from, the
// failure code comes before the failed state, and retry pauses give their pool thread back.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <set>

#include "download/http_engine.h"
#include "download/http_owner_file.h"
#include "download/http_segment_file.h"
#include "download/http_segment_set.h"
#include "download/http_state_file.h"
#include "engine_test_support.h"

namespace zemlo::download {
namespace {

using namespace engine_test;

// A file whose bytes and validators the test replaces while a download runs; the answers
// ignore If-Range, as some servers do, so a replaced file's bytes come back as a 206.
class ChangingFile {
  public:
    ChangingFile(std::string data, std::string etag, std::string last_modified)
        : data_(std::move(data)), etag_(std::move(etag)), modified_(std::move(last_modified)) {}
    // All three values change under one lock, so an answer gets its bytes and its validators from
    // the same version.
    void set(std::string data, std::string etag, std::string last_modified) {
        std::lock_guard<std::mutex> lock(mutex_);
        data_ = std::move(data);
        etag_ = std::move(etag);
        modified_ = std::move(last_modified);
    }
    // The request is taken by value because a header is erased from it, and the lock is held until
    // the reply is built so that set() cannot swap the file halfway through.
    FaultReply answer(FaultRequest q) {
        std::lock_guard<std::mutex> lock(mutex_);
        q.headers.erase("if-range");
        FaultReply r = serve_file(data_, q, etag_);
        // An empty date sends no Last-Modified at all, which lets a case leave the ETag as the
        // sole validator.
        if (!modified_.empty()) r.header("Last-Modified", modified_);
        return r;
    }

  private:
    std::mutex mutex_;
    std::string data_;
    std::string etag_;
    std::string modified_;
};

// Each case swaps the file while segments are being fetched and expects the result to be the new
// version throughout. The engine has to notice the change from whichever sign the case gives it,
// and drop the old bytes it has already written.
TEST(HttpEngineKeptBytes, AFileReplacedDuringTheRunIsSavedAsOneVersion) {
    constexpr const char* kOldDate = "Mon, 01 Jun 2026 10:00:00 GMT";
    constexpr const char* kNewDate = "Tue, 02 Jun 2026 10:00:00 GMT";
    struct Case {
        const char* name;
        std::string old_etag, old_date, new_etag, new_date;
        std::size_t new_size;
        int change_at;  // the segment request after which the file is replaced
    };
    // In each case a different sign gives the change away. The third keeps the ETag "v1" and sends
    // no date, so the size going from 48 * S to 50 * S + 7 is all the engine can go by. The last
    // keeps the date and changes the ETag alone.
    const std::vector<Case> cases = {
        {"new ETag, same size", "\"v1\"", "", "\"v2\"", "", 48 * S, 6},
        {"only a new Last-Modified, same size", "", kOldDate, "", kNewDate, 48 * S, 10},
        {"new size", "\"v1\"", "", "\"v1\"", "", 50 * S + 7, 6},
        {"new ETag early in the run", "\"v1\"", kOldDate, "\"v2\"", kOldDate, 48 * S, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string old_data = make_data(48 * S, 41);
        const std::string new_data = make_data(c.new_size, 42);
        ChangingFile file(old_data, c.old_etag, c.old_date);
        std::atomic<int> requests{0};
        FaultServer server([&](const FaultRequest& q) {
            // Probes are not counted, because the left side of the condition fails first. The swap
            // comes before answer(), so the request that brings the count to change_at already
            // gets new bytes: with 6, five segment requests are answered from the old file and the
            // sixth from the new one. Testing for equality makes the swap happen once.
            if (!is_probe(q) && ++requests == c.change_at)
                file.set(new_data, c.new_etag, c.new_date);
            FaultReply r = file.answer(q);
            // Slow replies keep earlier requests in progress when the file changes, so old and new
            // bytes really do arrive in the same run.
            r.bytes_per_second = 8 * S;
            return r;
        });
        HttpEngineOptions options = test_options();
        options.segments_per_task = [] { return 5; };
        HttpEngine engine(options);
        const std::int32_t index =
            engine.http_create(server.url("/f.bin"), "", "f.bin", dir.path().string(), "t1");
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        ASSERT_EQ(s.state, HttpTaskState::Done);
        // The two versions come from different make_data arguments, so a file mixing them would
        // not have the hash of new_data. Comparing hashes also keeps a failure message short.
        EXPECT_EQ(sha256(test::read_file(dir / "f.bin")), sha256(new_data));
    }
}

// The segments a set of requested ranges touched.
std::set<std::int64_t> segments_of(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) {
    // Both ends of a range are inclusive, so a request for S to 3 * S - 1 gives segments 1 and 2.
    // A segment asked for in part counts as well, which makes the check on resumes strict.
    std::set<std::int64_t> segments;
    for (const auto& [first, last] : ranges) {
        for (std::int64_t k = first / S; k <= last / S; ++k) segments.insert(k);
    }
    return segments;
}

// Turns the flags of a segment file into indexes, so that {true, false, true} becomes {0, 2} and
// can be looked up against the segments a rerun asked for.
std::set<std::int64_t> written_in(const std::vector<bool>& set) {
    std::set<std::int64_t> written;
    for (std::size_t k = 0; k < set.size(); ++k) {
        if (set[k]) written.insert(static_cast<std::int64_t>(k));
    }
    return written;
}

// A first run is cut short in one of three ways, then a second engine finishes from the files left
// behind. The server records the ranges of the second run, and none of them may touch a segment
// that the saved set already listed.
TEST(HttpEngineKeptBytes, AResumeAsksForNoSegmentWrittenBefore) {
    enum class End { Stop, EngineEnds, Kill };
    struct Case {
        const char* name;
        End end;
    };
    const std::vector<Case> cases = {
        {"a stop", End::Stop},
        {"the engine's end while running", End::EngineEnds},
        {"the files a kill leaves", End::Kill},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir killed;  // the files as a kill at one moment left them
        // The extra 5 bytes make a short last segment, number 64, so the set covers 65 segments.
        const std::string data = make_data(64 * S + 5, 43);
        ServedFile file(data);
        // Guards asked and rerun, which the server's handler and the test body both use.
        std::mutex mutex;
        std::vector<std::pair<std::int64_t, std::int64_t>> asked;
        bool rerun = false;
        TestServer server(file, [&](const FaultRequest& q, int n, ServedFile& f) {
            FaultReply r = f.answer(q);
            std::lock_guard<std::mutex> lock(mutex);
            if (rerun && q.range) asked.push_back(*q.range);
            // The first run is slowed so that it is still going when the test interrupts it; the
            // rerun gets its answers at full speed.
            if (n > 0 && !rerun) r.bytes_per_second = 6 * S;
            return r;
        });
        HttpEngineOptions options = test_options();
        options.segments_per_task = [] { return 5; };
        options.max_run_segments = 64;
        const std::string folder = dir.path().string() + "/";
        {
            // This engine lives only inside the block, so it is gone before the files are
            // examined. For EngineEnds neither branch below applies, and the destructor is what
            // ends the running download.
            HttpEngine engine(options);
            const std::int32_t index =
                engine.http_create(server.url(), "", "data.bin", folder, "t1");
            engine.http_start(index);
            // 24 of the 64 full segments are enough for several regions to have grown, and leave
            // plenty for the second run to fetch.
            wait_for(engine, index, [](auto& s) { return s.written_bytes >= 24 * S; });
            if (c.end == End::Stop) {
                engine.http_stop(index);
                // http_stop alone does not show that the run is over, so the test waits for the
                // end state before the engine goes away.
                ASSERT_EQ(wait_end(engine, index).state, HttpTaskState::Stopped);
            } else if (c.end == End::Kill) {
                // Two monitor passes, then the helper files and the part file as they are:
                // what the page cache holds when the process is killed.
                std::this_thread::sleep_for(150ms);
                // The download is still running during these copies, so the order matters: the
                // part file goes last and therefore holds at least the bytes that the set copied
                // before it lists. Copied the other way round, the set could name segments missing
                // from the part file.
                for (const char* name : {"data.bin.tarvikown", "data.bin.tarvikcfg",
                                         "data.bin.tarvikseg", "data.bin.tarvik"}) {
                    std::filesystem::copy_file(dir / name, killed / name);
                }
            }
        }
        // After a kill the copies are what counts, since the engine that was still running went on
        // to end normally in dir.
        const std::filesystem::path rerun_dir = c.end == End::Kill ? killed.path() : dir.path();
        const auto state = read_state_file(rerun_dir / "data.bin.tarvikcfg");
        ASSERT_TRUE(state);
        // The segment file is read with the file size from the state file, so the state has to be
        // read first.
        const auto set = read_segment_file(rerun_dir / "data.bin.tarvikseg", state->file_size);
        ASSERT_TRUE(set);
        const std::set<std::int64_t> written = written_in(*set);
        // Far more than the first gap: the connections wrote far-apart regions.
        EXPECT_GT(static_cast<std::int64_t>(written.size()), state->resume_offset / S);
        const std::string part = test::read_file(rerun_dir / "data.bin.tarvik");
        for (const std::int64_t k : written) {
            // The bytes must really be there for each segment the set claims. For the last segment
            // substr stops at the end of the data, so the 5 remaining bytes are compared.
            ASSERT_EQ(part.substr(k * S, S), data.substr(k * S, S)) << "segment " << k;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Set after the first engine is gone and before the second exists, so the recorded
            // ranges belong to the second run alone.
            rerun = true;
        }
        // The name and the "t1" are those of the first run, so this engine finds the helper files
        // and accepts them as its own.
        HttpEngine engine(test_options());
        const std::int32_t index =
            engine.http_create(server.url(), "", "data.bin", rerun_dir.string() + "/", "t1");
        engine.http_start(index);
        ASSERT_EQ(wait_end(engine, index).state, HttpTaskState::Done);
        EXPECT_EQ(sha256(test::read_file(rerun_dir / "data.bin")), sha256(data));
        // The server is still alive at this point, so asked is read under the lock.
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::int64_t k : segments_of(asked)) {
            EXPECT_EQ(written.count(k), 0U) << "segment " << k << " was asked for again";
        }
    }
}

// A first engine is stopped partway and its percent kept, as the list would keep it. A second
// engine then resumes, and at no point may it report a known percent below that value.
TEST(HttpEngineKeptBytes, ThePercentIsTheShareOfBytesWrittenAndUnknownUntilARunReports) {
    TempDir dir;
    const std::string data = make_data(40 * S, 44);
    ServedFile file(data);
    TestServer server(file, [](const FaultRequest& q, int n, ServedFile& f) {
        FaultReply r = f.answer(q);
        if (n > 0) r.bytes_per_second = 6 * S;
        if (n == 1) r.delay = 300ms;  // the start stays visible for a moment
        return r;
    });
    HttpEngineOptions options = test_options();
    options.segments_per_task = [] { return 4; };
    options.max_run_segments = 40;
    const std::string folder = dir.path().string() + "/";
    std::int32_t stored = 0;
    {
        HttpEngine engine(options);
        const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder, "t1");
        // Before a run has reported, the percent is -1 for unknown, which a caller can tell apart
        // from a real 0.
        EXPECT_EQ(engine.http_query(index).percent, -1);
        engine.http_start(index);
        wait_for(engine, index, [](auto& s) { return s.written_bytes >= 16 * S; });
        engine.http_stop(index);
        const HttpTaskStatus s = wait_end(engine, index);
        ASSERT_EQ(s.state, HttpTaskState::Stopped);
        // Four regions were written; the first gap is far below the bytes on disk.
        EXPECT_EQ(s.percent, http_written_percent(s.written_bytes, s.file_size));
        // The wait above ended at 16 * S or more out of 40 * S, which is 40 percent. A percent
        // taken from the first gap would stay well below that with four regions growing side by
        // side.
        EXPECT_GE(s.percent, 40);
        stored = s.percent;
    }
    HttpEngine engine(options);
    const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder, "t1");
    engine.http_start(index);
    // While the run starts, the engine does not say 0: the list keeps what it stored.
    HttpTaskStatus s = engine.http_query(index);
    // The query races with the start, so two answers are right: still unknown, or already counting
    // the earlier bytes. A 0 would make the shown progress jump back.
    EXPECT_TRUE(s.percent == -1 || s.percent >= stored) << s.percent;
    s = wait_for(engine, index, [](auto& q) { return q.state == HttpTaskState::Running; });
    ASSERT_EQ(s.state, HttpTaskState::Running);
    // Once the state is Running, the bytes of the earlier run must already be included.
    EXPECT_GE(engine.http_query(index).percent, stored);
    s = wait_end(engine, index);
    ASSERT_EQ(s.state, HttpTaskState::Done);
    EXPECT_EQ(s.percent, 100);
}

// Lays out by hand the files that an interruption would leave at successive points of a finish,
// then starts an engine on them. Each start must end in Done without contacting the server, and
// http_finish must then leave nothing but the finished file.
TEST(HttpEngineKeptBytes, EveryMomentOfAFinishLeavesFilesTheNextStartCompletesFrom) {
    const std::string data = make_data(9 * S + 3, 45);
    const auto size = static_cast<std::int64_t>(data.size());
    // 9 * S + 3 bytes make nine full segments and one of 3 bytes, hence ten flags.
    const std::vector<bool> all(10, true);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> lay_out;
    };
    // The cases follow the order of a finish. In the first three the data still has the part
    // file's name, and in the last two it already has its final name.
    const std::vector<Case> cases = {
        {"every segment written, the set saved, not renamed",
         [&](const std::filesystem::path& d) {
             test::write_file(d / "data.bin.tarvik", data);
             // The state stops at 9 * S, 3 bytes short of the size, so it is the segment set that
             // tells the engine the last segment is written as well.
             write_state_file(d / "data.bin.tarvikcfg", StateFileValues{size, 9 * S});
             write_segment_temp(d / "data.bin.tarvikseg", size, all);
             commit_segment_temp(d / "data.bin.tarvikseg");
             // The empty last value means that the record names no finished file yet.
             write_owner_file(d / "data.bin.tarvikown", OwnerRecord{"t1", "\"v1\"", {}});
         }},
        {"the state says all written, not renamed",
         [&](const std::filesystem::path& d) {
             test::write_file(d / "data.bin.tarvik", data);
             // There is no segment file here, so a state whose offset equals the size has to be
             // enough by itself.
             write_state_file(d / "data.bin.tarvikcfg", StateFileValues{size, size});
             write_owner_file(d / "data.bin.tarvikown", OwnerRecord{"t1", "\"v1\"", {}});
         }},
        {"the record names the file, not renamed",
         [&](const std::filesystem::path& d) {
             test::write_file(d / "data.bin.tarvik", data);
             write_state_file(d / "data.bin.tarvikcfg", StateFileValues{size, size});
             // The record already names data.bin although no such file exists yet. The engine may
             // not take the name as proof of the rename and still has to do it.
             write_owner_file(d / "data.bin.tarvikown", OwnerRecord{"t1", "\"v1\"", "data.bin"});
         }},
        {"renamed, the state and the set left",
         [&](const std::filesystem::path& d) {
             test::write_file(d / "data.bin", data);
             // The part file is gone while the state still describes it, so the engine must
             // recognise data.bin as the result and not start over on an absent part file.
             write_state_file(d / "data.bin.tarvikcfg", StateFileValues{size, size});
             write_segment_temp(d / "data.bin.tarvikseg", size, all);
             commit_segment_temp(d / "data.bin.tarvikseg");
             write_owner_file(d / "data.bin.tarvikown", OwnerRecord{"t1", "\"v1\"", "data.bin"});
         }},
        {"renamed, only the record left (the list not yet told)",
         [&](const std::filesystem::path& d) {
             test::write_file(d / "data.bin", data);
             // With the other helper files removed, the record is all that links data.bin to task
             // t1.
             write_owner_file(d / "data.bin.tarvikown", OwnerRecord{"t1", "\"v1\"", "data.bin"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.lay_out(dir.path());
        ServedFile file(data);
        // The server could deliver the whole file, so an engine that wrongly starts over would
        // still reach Done; the connection count below is what gives it away.
        TestServer server(file, plain);
        HttpEngine engine(test_options());
        const std::int32_t index =
            engine.http_create(server.url(), "", "data.bin", dir.path().string() + "/", "t1");
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        ASSERT_EQ(s.state, HttpTaskState::Done);
        EXPECT_EQ(s.file_name, "data.bin");
        EXPECT_EQ(s.percent, 100);
        EXPECT_EQ(server.connections(), 0) << "nothing is downloaded again";
        EXPECT_EQ(test::read_file(dir / "data.bin"), data);
        // The record stays until the list has stored the task as completed.
        EXPECT_TRUE(std::filesystem::exists(dir / "data.bin.tarvikown"));
        engine.http_finish(index);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            left.push_back(e.path().filename().string());
        }
        // One name is expected, so the order in which the directory is listed does not matter, and
        // a leftover helper file of whatever kind fails the comparison.
        EXPECT_EQ(left, std::vector<std::string>{"data.bin"});
    }
}

// The same rule after an ordinary download: by the time Done is visible the part, state and set
// files are gone and the record names the file, and http_finish then removes the record.
TEST(HttpEngineKeptBytes, AFinishedDownloadKeepsItsRecordUntilTheListHasIt) {
    TempDir dir;
    const std::string data = make_data(6 * S, 46);
    ServedFile file(data);
    TestServer server(file, plain);
    HttpEngine engine(test_options());
    const std::int32_t index =
        engine.http_create(server.url(), "", "data.bin", dir.path().string() + "/", "t1");
    engine.http_start(index);
    ASSERT_EQ(wait_end(engine, index).state, HttpTaskState::Done);
    const auto record = read_owner_file(dir / "data.bin.tarvikown");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->finished_name, "data.bin");
    EXPECT_FALSE(std::filesystem::exists(dir / "data.bin.tarvik"));
    EXPECT_FALSE(std::filesystem::exists(dir / "data.bin.tarvikcfg"));
    EXPECT_FALSE(std::filesystem::exists(dir / "data.bin.tarvikseg"));
    engine.http_finish(index);
    EXPECT_FALSE(std::filesystem::exists(dir / "data.bin.tarvikown"));
    EXPECT_EQ(test::read_file(dir / "data.bin"), data);
}

TEST(HttpEngineKeptBytes, TheFailureCodeIsThereWhenTheStateSaysFailed) {
    // Every answer names a new version: the run starts over until it gives up.
    TempDir dir;
    const std::string data = make_data(4 * S, 47);
    std::atomic<int> version{0};
    // The counter goes up with each request, so no two answers carry the same ETag and starting
    // over can never settle on one version.
    FaultServer server([&](const FaultRequest& q) {
        FaultRequest plain_request = q;
        plain_request.headers.erase("if-range");
        return serve_file(data, plain_request, "\"v" + std::to_string(++version) + "\"");
    });
    HttpEngineOptions options = test_options();
    options.segments_per_task = [] { return 2; };
    options.max_run_segments = 1;
    HttpEngine engine(options);
    const std::int32_t index =
        engine.http_create(server.url("/f"), "", "f.bin", dir.path().string() + "/", "t1");
    engine.http_start(index);
    // Queried without a pause, so a query between the state and the code would be seen.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    HttpTaskStatus s;
    do {
        s = engine.http_query(index);
        // The check sits inside the loop so that it applies to the very first query that shows
        // Aborted. Looking at the code only after the loop would also pass if it were set a moment
        // later, as long as it came in time.
        if (s.state == HttpTaskState::Aborted) {
            ASSERT_NE(s.fail_code, 0);
        }
    } while (!ended(s.state) && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(s.state, HttpTaskState::Aborted);
    EXPECT_EQ(s.fail_code, kHttpFailServer);
}

// Task A is brought to a point where its pool items all wait out a long pause, and then task B
// must download completely through the same pool.
TEST(HttpEngineKeptBytes, RetryPausesLeaveThePoolThreadsToOtherTasks) {
    TempDir dir;
    const std::string data = make_data(32 * S, 48);
    // Task A's server answers the start's request, then asks every other request to come
    // back much later.
    ServedFile a_file(data);
    TestServer a_server(a_file, [](const FaultRequest& q, int n, ServedFile& f) {
        if (n <= 1) {
            FaultReply r = f.answer(q);
            r.bytes_per_second = 2 * S;
            return r;
        }
        // A minute is longer than the waits for A's requests and for its stop, so neither can
        // succeed just because the pause ran out.
        FaultReply busy = status(503);
        busy.header("Retry-After", "60");
        return busy;
    });
    ServedFile b_file(data);
    TestServer b_server(b_file, [](const FaultRequest& q, int n, ServedFile& f) {
        FaultReply r = f.answer(q);
        if (n > 0) r.bytes_per_second = 8 * S;
        return r;
    });
    HttpEngineOptions options = test_options();
    // Two threads for A's three waiting items: if a pause held its thread, none would be left for
    // B's items.
    options.pool_threads = 2;
    options.segments_per_task = [] { return 4; };
    options.max_run_segments = 2;
    // Enough retries that A is still Running, not failed, when it is checked after B's download.
    options.retries = [] { return 100; };
    HttpEngine engine(options);
    const std::string folder = dir.path().string() + "/";
    const std::int32_t a = engine.http_create(a_server.url(), "", "a.bin", folder, "ta");
    engine.http_start(a);
    // A's three pool items have met their 503 and wait out a pause of a minute.
    ASSERT_TRUE(wait_until([&] { return a_server.segment_requests() >= 4; }, 30s));
    const std::int32_t b = engine.http_create(b_server.url(), "", "b.bin", folder, "tb");
    engine.http_start(b);
    ASSERT_EQ(wait_end(engine, b).state, HttpTaskState::Done);
    EXPECT_EQ(sha256(test::read_file(dir / "b.bin")), sha256(data));
    // B's pool items ran beside its start thread, on connections of their own.
    EXPECT_GE(b_server.connections(), 2);
    EXPECT_EQ(engine.http_query(a).state, HttpTaskState::Running);
    // A stop ends A's pauses at once.
    engine.http_stop(a);
    // Reaching Stopped within 20 seconds, against a pause of 60, shows that the stop cut the pause
    // short.
    EXPECT_EQ(wait_for(
                  engine, a, [](auto& s) { return ended(s.state); }, 20s)
                  .state,
              HttpTaskState::Stopped);
}

// The Repr-Digest field value of `data`'s SHA-256.
std::string repr_digest_of(const std::string& data) {
    // A SHA-256 hash has 32 bytes, which Base64 turns into 44 characters. EVP_EncodeBlock adds a
    // terminating zero that its return value does not count, so 45 of the 64 bytes in text are
    // used and n is 44.
    unsigned char hash[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), hash, &length, EVP_sha256(), nullptr);
    unsigned char text[64] = {};
    const int n = EVP_EncodeBlock(text, hash, static_cast<int>(length));
    return "sha-256=:" +
           std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n)) + ":";
}

// The server states the digest of the good data while the bytes it sends may be corrupt. A
// mismatch must make the engine start over once, and a second mismatch must fail the task without
// leaving a file under the final name.
TEST(HttpEngineKeptBytes, AStatedDigestIsCheckedBeforeTheFileTakesItsName) {
    const std::string data = make_data(20 * S + 9, 49);
    std::string corrupt = data;
    // XOR with a nonzero value is certain to change the byte, and the size stays the same, so
    // neither the length nor the ETag hints at the damage.
    corrupt[7 * S + 3] ^= 0x5a;  // what a faulty proxy or disk might deliver
    struct Case {
        const char* name;
        std::string header;  // the digest field the server sends ("" for none)
        int bad_runs;        // runs whose bytes are corrupt
        HttpTaskState end;
        std::int32_t code;
    };
    // bad_runs sets how often the check fails. With 1, the first run is corrupt and the second
    // good, so the task ends in Done; with 2, the one restart is used up as well and the task ends
    // with kHttpFailDigest.
    const std::vector<Case> cases = {
        {"matching Repr-Digest", "Repr-Digest", 0, HttpTaskState::Done, 0},
        {"matching Digest", "Digest", 0, HttpTaskState::Done, 0},
        {"no digest, corrupt bytes are not noticed", "", 1, HttpTaskState::Done, 0},
        {"one corrupt run: starts over once", "Repr-Digest", 1, HttpTaskState::Done, 0},
        {"corrupt twice: fails", "Repr-Digest", 2, HttpTaskState::Aborted, kHttpFailDigest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::atomic<int> run{0};
        FaultServer server([&](const FaultRequest& q) {
            // Each run starts with a request for byte 0.
            if (q.range && q.range->first == 0) ++run;
            FaultReply r = serve_file(run <= c.bad_runs ? corrupt : data, q, "\"v1\"");
            if (c.header == "Repr-Digest") r.header("Repr-Digest", repr_digest_of(data));
            if (c.header == "Digest") {
                // Digest takes the bare Base64 text without colons. The prefix "sha-256=:" has 9
                // characters, so the 44 that follow are the hash, and the closing colon is left
                // out.
                r.header("Digest", "SHA-256=" + repr_digest_of(data).substr(9, 44));
            }
            return r;
        });
        HttpEngineOptions options = test_options();
        options.segments_per_task = [] { return 3; };
        HttpEngine engine(options);
        const std::int32_t index =
            engine.http_create(server.url("/f"), "", "f.bin", dir.path().string() + "/", "t1");
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        EXPECT_EQ(s.state, c.end);
        EXPECT_EQ(s.fail_code, c.code);
        if (c.end == HttpTaskState::Done) {
            // With no digest stated there is nothing to compare with, so the corrupt bytes are
            // expected in the finished file.
            EXPECT_EQ(test::read_file(dir / "f.bin"), c.header.empty() ? corrupt : data);
        } else {
            // Nothing under the file's name, and nothing a later start would finish as it is.
            EXPECT_FALSE(std::filesystem::exists(dir / "f.bin"));
            EXPECT_FALSE(std::filesystem::exists(dir / "f.bin.tarvikcfg"));
            EXPECT_FALSE(std::filesystem::exists(dir / "f.bin.tarvikseg"));
        }
    }
}

}  // namespace
}  // namespace zemlo::download
