// The HTTP engine end to end against scripted servers on 127.0.0.1: the faults it must
// survive (each success ends with the source's SHA-256), the failure codes, names, resume,
// stop and delete, and the engine interface the scheduler uses.
#include "download/http_engine.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "download/helper_name.h"
#include "download/http_owner_file.h"
#include "download/http_retry.h"
#include "download/http_state_file.h"
#include "engine_test_support.h"
#include "fault_server.h"
#include "support/file_kinds.h"
#include "support/speed_limit_check.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "unit/bridge/recording_server.h"

namespace zemlo::download {
namespace {

using namespace engine_test;

// One row of the table of faults the engine must get over. The tweak runs on a fresh copy of the
// test options before the engine is built, and rows that leave it out get an empty std::function,
// which the loop tests before calling.
struct SuccessCase {
    const char* name;
    std::size_t size;
    Answer answer;
    std::function<void(HttpEngineOptions&)> tweak = {};
};

TEST_F(HttpEngineTest, FaultsItSurvivesEndWithTheSourcesBytes) {
    // Twenty whole segments and a tail of 123 bytes, so the last segment is a short one and a size
    // rounded to whole segments would change the hash.
    const std::size_t kSize = 20 * S + 123;
    const std::vector<SuccessCase> cases = {
        {"well-behaved server", kSize, plain},
        {"server ignores Range", kSize,
         [](auto& q, int, ServedFile& f) { return f.answer(without_range(q)); }},
        {"503 twice then success", kSize,
         [](auto& q, int n, ServedFile& f) {
             // The fault goes by the count of segment requests, not by range: the first two fail
             // wherever they start, and from the third on the file is served.
             return n == 1 || n == 2 ? status(503) : f.answer(q);
         }},
        {"connection dropped mid-body", kSize,
         [](auto& q, int n, ServedFile& f) {
             FaultReply r = f.answer(q);
             // Dropping after 1000 bytes ends the answer before even one segment is complete, so
             // the run it was meant to bring has to be asked for again from its start.
             if (n == 2) r.drop_after = 1000;
             return r;
         }},
        {"stalled server, bounded by the low-speed time-out", kSize,
         [](auto& q, int n, ServedFile& f) {
             FaultReply r = f.answer(q);
             // Only the first segment request stalls. The request that takes its place meets a
             // server that answers normally, so the download can finish once the slow transfer is
             // given up.
             if (n == 1) r.stall = 5s;
             return r;
         }},
        {"redirect", kSize,
         [](auto& q, int, ServedFile& f) {
             // The target of the redirect must serve the file itself. Every other path is sent
             // here, so without this line the redirect would lead back to itself without end.
             if (q.path == "/moved.bin") return f.answer(q);
             FaultReply r;
             r.status = 302;
             r.header("Location", "/moved.bin");
             return r;
         }},
        {"file changes on the server mid-download", kSize,
         [](auto& q, int n, ServedFile& f) {
             // The switch happens once, just before the third segment request is answered, so runs
             // fetched earlier hold bytes of the old file. The new one has another size (20 * S +
             // 7 instead of 20 * S + 123) and another ETag. The hash is compared with the file as
             // it stands at the end, so a mixture of both versions fails.
             if (n == 3) f.set(make_data(20 * S + 7, 99), "\"v2\"");
             return f.answer(q);
         }},
        {"size unknown: one stream to its end", kSize,
         [](auto& q, int, ServedFile& f) {
             // Taking the range off the request gives the whole file as the answer, and sending
             // that chunked leaves out its length. The engine then learns the size only when the
             // stream ends.
             FaultReply r = f.answer(without_range(q));
             r.chunked = true;
             return r;
         }},
        {"server closes the connection after every answer", kSize,
         [](auto& q, int, ServedFile& f) {
             FaultReply r = f.answer(q);
             // With no connection kept open, each range has to be fetched over a new one.
             r.close = true;
             return r;
         }},
        {"server closes every kept connection as its next request arrives", kSize,
         [](auto& q, int, ServedFile& f) {
             // The first request on a connection is answered and a later one on the same
             // connection gets no answer at all. Progress is still possible because a new
             // connection always serves one request, so the engine has to repeat the request on a
             // fresh one.
             if (q.on_connection > 1) {
                 FaultReply r;
                 r.hang_up = true;
                 return r;
             }
             return f.answer(q);
         }},
        {"empty file", 0, plain},
        {"exactly four segments", 4 * S, plain},
        {"smaller than one segment", 1000, plain},
        {"one byte", 1, plain},
        {"runs answered without a length: one request per segment", kSize,
         [](auto& q, int, ServedFile& f) {
             FaultReply r = f.answer(q);
             // A partial body longer than one segment belongs to a run of several, and only those
             // lose their length. An answer for a single segment keeps it, so falling back to
             // single segments gets the download through.
             if (r.status == 206 && r.body.size() > static_cast<std::size_t>(S)) r.chunked = true;
             return r;
         }},
        {"one request per segment", kSize, plain,
         [](HttpEngineOptions& o) { o.max_run_segments = 1; }},
        {"no preallocation: sparse part file written with pwrite", kSize, plain,
         [](HttpEngineOptions& o) { o.preallocate = false; }},
        {"down_xc_num 0 counts as 1", kSize, plain,
         [](HttpEngineOptions& o) { o.segments_per_task = [] { return 0; }; }},
        {"many segments in flight", kSize, plain,
         [](HttpEngineOptions& o) { o.segments_per_task = [] { return 30; }; }},
    };
    // Each row gets its own folder, server and engine, so neither files nor kept connections pass
    // from one row to the next. The engine is declared last and therefore destroyed first, while
    // the server, the served file and the folder it uses still exist.
    for (const SuccessCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ServedFile file(make_data(c.size, 1));
        TestServer server(file, c.answer);
        HttpEngineOptions options = test_options();
        if (c.tweak) c.tweak(options);
        HttpEngine engine(options);
        const std::int32_t index =
            engine.http_create(server.url(), "", "data.bin", dir.path().string());
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        // A failed ASSERT ends the whole test, not just this row, so the checks below can count on
        // a finished file.
        ASSERT_EQ(s.state, HttpTaskState::Done) << "fail code " << s.fail_code;
        EXPECT_EQ(s.percent, 100);
        // The expected hash is taken from the served file after the download, not from the data
        // the row began with. In the row that changes the file this is the second version.
        EXPECT_EQ(sha256(test::read_file(dir / "data.bin")), sha256(file.data()));
        // On success neither the part file nor the state file may stay beside the target.
        EXPECT_FALSE(std::filesystem::exists(dir / "data.bin.tarvik"));
        EXPECT_FALSE(std::filesystem::exists(dir / "data.bin.tarvikcfg"));
    }
}

TEST_F(HttpEngineTest, ConnectionsCarryOnFromRangeToRangeAndFromTaskToTask) {
    // Forty whole segments and five bytes make 41 segments. In runs of at most four that is at
    // least 11 requests, enough to tell reuse of a connection from a new one for each range.
    ServedFile file(make_data(40 * S + 5, 3));
    TestServer server(file, plain);
    HttpEngineOptions options = test_options();  // runs of at most 4 segments
    // Two work items mean at most two transfers at a time, which is where the upper bound of two
    // connections below comes from.
    options.segments_per_task = [] { return 2; };
    HttpEngine engine(options);

    const std::int32_t first = engine.http_create(server.url(), "", "first.bin", folder());
    engine.http_start(first);
    ASSERT_EQ(wait_end(engine, first).state, HttpTaskState::Done);
    EXPECT_EQ(sha256(read("first.bin")), sha256(file.data()));
    // Each of the two work items fetched several ranges over one connection.
    const int ranges = server.segment_requests();
    // Both counters are read before the second task starts, because they belong to the server and
    // go on counting across tasks.
    const int connections = server.connections();
    EXPECT_GE(ranges, 10);
    EXPECT_LE(connections, 2);

    // A second task of the same server takes the connections the first one left open.
    const std::int32_t second = engine.http_create(server.url(), "", "second.bin", folder());
    engine.http_start(second);
    ASSERT_EQ(wait_end(engine, second).state, HttpTaskState::Done);
    EXPECT_EQ(sha256(read("second.bin")), sha256(file.data()));
    // The second task may need up to two requests fewer than the first. With 11 ranges in the
    // first task, the total has to reach 20.
    EXPECT_GE(server.segment_requests(), 2 * ranges - 2);
    // An unchanged count means that the second task opened no connection of its own. This depends
    // on both tasks running in the same engine, which holds the connections between them.
    EXPECT_EQ(server.connections(), connections);
}

// The connections share one store of trusted certificates, read once: a server whose
// certificate nobody trusts is still refused, on the first connection and on later ones.
TEST_F(HttpEngineTest, AnUntrustedCertificateIsRefusedOnEveryConnection) {
    test::SelfSignedTlsServer server;
    ASSERT_TRUE(server.valid());
    HttpEngine engine(test_options());
    // Both tasks run in one engine, so the second name is tried after the certificate store has
    // already been used once. A refusal that worked only on first use would show here.
    for (const char* name : {"first.bin", "second.bin"}) {
        SCOPED_TRACE(name);
        const std::int32_t index = engine.http_create(server.url("/data.bin"), "", name, folder());
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        EXPECT_EQ(s.state, HttpTaskState::Aborted);
        EXPECT_EQ(s.fail_code, kHttpFailServer);
        EXPECT_FALSE(exists(name));
    }
    // The handshake fails before any HTTP is exchanged, so the server must not have handled a
    // single request, not even a first one that was refused later.
    EXPECT_EQ(server.handled(), 0);
}

// One row of the table of faults that end the task: how the server answers and the fail code the
// task must report.
struct FailureCase {
    const char* name;
    Answer answer;
    std::int32_t code;
};

// In these rows the fault returns on every attempt, so the task must use up its retries or give up
// at once. The rows test n > 0 to spare the requests that are not for segments, which lets the
// start succeed and the fault hit the transfer itself.
TEST_F(HttpEngineTest, FaultsItCannotSurviveEndWithTheirCode) {
    const std::string data = make_data(10 * S, 2);
    const std::vector<FailureCase> cases = {
        {"nothing found", [](auto&, int, ServedFile&) { return status(404); }, kHttpFailServer},
        {"segments always 503",
         [](auto& q, int n, ServedFile& f) { return n > 0 ? status(503) : f.answer(q); },
         kHttpFailServer},
        {"segments always shifted",
         [](auto& q, int n, ServedFile& f) {
             FaultReply r = f.answer(q);
             for (auto& [name, value] : r.headers) {
                 if (n > 0 && name == "Content-Range") {
                     // The body stays as it was asked for and only the label moves by one byte: a
                     // request for bytes 0 to 99 is answered as 1 to 100. An engine that looked at
                     // the status or the length alone would accept it, so this row needs the
                     // offsets themselves to be compared.
                     value = "bytes " + std::to_string(q.range->first + 1) + "-" +
                             std::to_string(q.range->second + 1) + "/" + std::to_string(10 * S);
                 }
             }
             return r;
         },
         kHttpFailServer},
        {"segments always short",
         [](auto& q, int n, ServedFile& f) {
             FaultReply r = f.answer(q);
             // Half of a run may still contain whole segments, but half of a single segment never
             // does, so asking for less does not help and the segment can't be completed.
             if (n > 0) r.body.resize(r.body.size() / 2);
             return r;
         },
         kHttpFailWrite},
        {"segments always empty",
         [](auto& q, int n, ServedFile& f) {
             FaultReply r = f.answer(q);
             // Status and headers stay as the file's answer made them and only the body is
             // emptied, so the request looks successful but brings nothing to write.
             if (n > 0) r.body.clear();
             return r;
         },
         kHttpFailWrite},
        {"segments always cut off",
         [](auto& q, int n, ServedFile& f) {
             FaultReply r = f.answer(q);
             // Ten bytes are far less than a segment, so no attempt leaves anything that could be
             // kept and each retry begins at the same place.
             if (n > 0) r.drop_after = 10;
             return r;
         },
         kHttpFailWrite},
        {"file keeps changing its size",
         [](auto& q, int n, ServedFile& f) {
             // Every segment request meets a new size: 10 * S + 1 at the first, 10 * S + 2 at the
             // second, and so on. The ETag stays "x" after the first change, so from then on the
             // size is what shows that the file is another one. Starting over can't help, because
             // the next request changes the file again.
             if (n > 0) f.set(make_data(10 * S + static_cast<std::size_t>(n), 3), "\"x\"");
             return f.answer(q);
         },
         kHttpFailServer},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ServedFile file(data);
        TestServer server(file, c.answer);
        HttpEngine engine(test_options());
        const std::int32_t index =
            engine.http_create(server.url(), "", "data.bin", dir.path().string());
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        EXPECT_EQ(s.state, HttpTaskState::Aborted);
        EXPECT_EQ(s.fail_code, c.code);
        // A failed download must leave nothing under the target's name, where it could be taken
        // for a complete file.
        EXPECT_FALSE(std::filesystem::exists(dir / "data.bin"));
    }
}

TEST_F(HttpEngineTest, SixthFailedAttemptAbortsWithTheFirstCode) {
    const std::string data = make_data(8 * S, 4);
    ServedFile file(data);
    // Attempts 1 to 3 are cut off (1001), 4 to 6 get 503 (2000); then the server is fine.
    TestServer server(file, [](auto& q, int n, ServedFile& f) {
        // The two kinds of failure follow each other without a success between them: requests 1 to
        // 3 are cut off and 4 to 6 refused. The task must then report the code of the first kind,
        // although the last failure was of the second.
        if (n >= 4 && n <= 6) return status(503);
        FaultReply r = f.answer(q);
        if (n <= 3) r.drop_after = 10;
        return r;
    });
    HttpEngineOptions options = test_options();
    // With one work item the requests come one after another, so the request number equals the
    // attempt number. Parallel requests would share the numbers out and blur which failure came
    // first.
    options.segments_per_task = [] { return 1; };
    HttpEngine engine(options);
    const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder());
    engine.http_start(index);
    HttpTaskStatus s = wait_end(engine, index);
    EXPECT_EQ(s.state, HttpTaskState::Aborted);
    EXPECT_EQ(s.fail_code, kHttpFailWrite);

    // A new start succeeds: the server is fine from the seventh request on.
    engine.http_start(index);
    // The same index is started again without a new create. The run must not inherit the failures
    // counted before, or it would abort at once.
    s = wait_end(engine, index);
    EXPECT_EQ(s.state, HttpTaskState::Done);
    EXPECT_EQ(sha256(read("data.bin")), sha256(data));
}

// Both the wanted name and the first numbered one are taken, so the engine has to go on counting
// until it finds a free name.
TEST_F(HttpEngineTest, ExistingTargetGivesANumberedNameAndStaysUntouched) {
    const std::string data = make_data(3 * S, 5);
    ServedFile file(data);
    TestServer server(file, plain);
    test::write_file(dir_ / "a.mp4", "mine");
    test::write_file(dir_ / "a（1）.mp4", "mine too");
    HttpEngine engine(test_options());
    // The task is made through the scheduler's interface, which returns a handle. The numbered
    // calls below use index 1, the index of the first task in a new engine.
    const auto task = engine.create({server.url(), "a.mp4", folder(), "", "t1"});
    engine.start(*task);
    const HttpTaskStatus s = wait_end(engine, 1);
    ASSERT_EQ(s.state, HttpTaskState::Done);
    EXPECT_EQ(s.file_name, "a（2）.mp4");
    EXPECT_EQ(read("a.mp4"), "mine");
    EXPECT_EQ(read("a（1）.mp4"), "mine too");
    EXPECT_EQ(read("a（2）.mp4"), data);
    const EngineReport report = engine.query(*task);
    EXPECT_TRUE(report.valid);
    EXPECT_EQ(report.state, EngineState::Completed);
    // The report carries the name because the file was stored under another one than was asked
    // for. When both are the same, the report leaves the name empty, as the test of the engine
    // interface checks.
    EXPECT_EQ(report.file_name, "a（2）.mp4");
}

// The name is free when the task starts and taken when it ends, so looking for an existing file at
// the start is not enough. The last step, which gives the part file its final name, must not
// replace anything either.
TEST_F(HttpEngineTest, ATargetThatAppearsDuringTheDownloadIsNeverReplaced) {
    const std::string data = make_data(6 * S, 6);
    ServedFile file(data);
    std::atomic<bool> appeared{false};
    const std::filesystem::path target = dir_ / "a.bin";
    TestServer server(file, [&](auto& q, int n, ServedFile& f) {
        // The first segment request shows that the start is over, so the file appears while the
        // download is under way. The answers run on the server's side, and the atomic exchange
        // makes sure the file is written just once.
        if (n == 1 && !appeared.exchange(true)) test::write_file(target, "user's file");
        return f.answer(q);
    });
    HttpEngine engine(test_options());
    const std::int32_t index = engine.http_create(server.url(), "", "a.bin", folder());
    engine.http_start(index);
    const HttpTaskStatus s = wait_end(engine, index);
    ASSERT_EQ(s.state, HttpTaskState::Done);
    EXPECT_EQ(read("a.bin"), "user's file");
    EXPECT_EQ(s.file_name, "a（1）.bin");
    EXPECT_EQ(read("a（1）.bin"), data);
}

TEST_F(HttpEngineTest, NameFromThePageNeverLeavesTheFolder) {
    const std::string data = make_data(S + 5, 7);
    ServedFile file(data);
    TestServer server(file, plain);
    // The download folder lies one level inside the test's folder. A name that climbed out through
    // ".." would land in the outer one, which the test owns and can list.
    const std::filesystem::path inner = dir_ / "inner";
    std::filesystem::create_directory(inner);
    HttpEngine engine(test_options());
    for (const char* name : {"../escape.bin", "sub/dir.bin", ".."}) {
        SCOPED_TRACE(name);
        const std::int32_t index = engine.http_create(server.url(), "", name, inner.string());
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        ASSERT_EQ(s.state, HttpTaskState::Done);
        EXPECT_EQ(s.file_name.find('/'), std::string::npos);
        // The file is looked for under the name the task reports, since the test does not fix what
        // the engine makes of names such as "..". It only has to be a plain name inside the
        // folder.
        EXPECT_EQ(test::read_file(inner / s.file_name), data);
    }
    // The outer folder must still hold nothing but the inner one after all three names were tried.
    EXPECT_EQ(files(), std::vector<std::string>{"inner"});
}

// Names of 200, 239 and 255 bytes and of 80 CJK characters (240 bytes), each with its label.
std::vector<std::pair<const char*, std::string>> long_name_cases() {
    std::string cjk;
    // The character takes three bytes in UTF-8, so the stem has 240 bytes and the name with its
    // extension 244. A limit counted in characters would see only 84, and a cut at any byte could
    // split a character.
    for (int i = 0; i < 80; ++i) cjk += "文";
    return {
        {"200 bytes", std::string(196, 'a') + ".mp4"},
        {"239 bytes", std::string(235, 'b') + ".mp4"},
        {"255 bytes", std::string(251, 'c') + ".mp4"},
        {"80 CJK characters", cjk + ".mp4"},
    };
}

// Names up to the 255-byte limit download under their whole name: the helper files beside
// them are named so that they fit, and none is left behind.
TEST_F(HttpEngineTest, LongNamesDownloadUnderTheirWholeName) {
    const std::string data = make_data(3 * S + 9, 31);
    ServedFile file(data);
    TestServer server(file, plain);
    const auto cases = long_name_cases();
    HttpEngine engine(test_options());
    std::vector<std::string> expected;
    for (const auto& [label, name] : cases) {
        SCOPED_TRACE(label);
        // The label serves as the task's own key, so the tasks in the shared folder stay distinct
        // to the engine.
        const std::int32_t index = engine.http_create(server.url(), "", name, folder(), label);
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        ASSERT_EQ(s.state, HttpTaskState::Done) << s.fail_code;
        EXPECT_EQ(s.file_name, name);
        EXPECT_EQ(read(name), data);
        // Stored as completed: the finished file's record goes.
        engine.http_finish(index);
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    // The whole listing is compared, so a helper file left behind under any name fails the test,
    // even though its shortened name is not known here.
    EXPECT_EQ(files(), expected);
}

// A long name whose target exists already: the download takes a numbered name that fits the
// 255-byte limit (the stem shortened between whole characters, the extension kept) and leaves
// the existing file alone.
TEST_F(HttpEngineTest, LongNamesWithAnExistingTargetTakeANumberedNameThatFits) {
    const std::string data = make_data(2 * S + 5, 33);
    ServedFile file(data);
    TestServer server(file, plain);
    const auto cases = long_name_cases();
    HttpEngine engine(test_options());
    for (const auto& [label, name] : cases) {
        SCOPED_TRACE(label);
        // The user's file takes the full name first, which forces the engine to number the
        // download.
        test::write_file(dir_ / name, "user's file");
        const std::int32_t index = engine.http_create(server.url(), "", name, folder(), label);
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        ASSERT_EQ(s.state, HttpTaskState::Done) << s.fail_code;
        EXPECT_NE(s.file_name, name);
        // The number adds seven bytes, since each of the wide brackets takes three. For the
        // 255-byte name that would make 262, so its stem must shrink from 251 to at most 244
        // bytes. The other three names still fit with the number added.
        EXPECT_LE(s.file_name.size(), kMaxFileName);
        const std::string_view number = "（1）.mp4";
        ASSERT_TRUE(s.file_name.ends_with(number)) << s.file_name;
        // What stands before the number must be the beginning of the original name, so a stem may
        // lose characters only at its end. The subtraction can't wrap around, because the ASSERT
        // above has shown that the name ends with the number.
        EXPECT_TRUE(name.starts_with(s.file_name.substr(0, s.file_name.size() - number.size())));
        EXPECT_EQ(read(s.file_name), data);
        EXPECT_EQ(read(name), "user's file");
    }
}

// A FIFO, a dangling link or a folder planted under a helper file's name: the download never
// blocks on it, never writes through the link, and completes.
TEST_F(HttpEngineTest, SpecialFilesUnderHelperNamesNeitherBlockNorLeadOutside) {
    const std::string data = make_data(2 * S + 3, 32);
    ServedFile file(data);
    TestServer server(file, plain);
    // The three suffixes belong to the ownership record, the state file and the part file. Each is
    // combined with each kind of planted object, which gives nine cases.
    for (const char* suffix : {".tarvikown", ".tarvikcfg", ".tarvik"}) {
        for (const auto kind :
             {test::FileKind::kFifo, test::FileKind::kDanglingLink, test::FileKind::kFolder}) {
            SCOPED_TRACE(std::string(suffix) + ", " + test::name_of(kind));
            TempDir dir;
            // The dangling link points to this path, which does not exist yet. If it exists after
            // the download, something was opened for writing through the link.
            const auto outside = dir / "outside";
            const auto planted = dir / (std::string("a.bin") + suffix);
            test::plant(kind, planted, "kept", outside);
            HttpEngine engine(test_options());
            const std::int32_t index =
                engine.http_create(server.url(), "", "a.bin", dir.path().string(), "t1");
            engine.http_start(index);
            // A plain open of a FIFO waits until the other end is opened, which nobody does here.
            // An engine that opened one that way would hang, and the task would not reach its end.
            const HttpTaskStatus s = wait_end(engine, index);
            ASSERT_EQ(s.state, HttpTaskState::Done) << s.fail_code;
            // The file is read under the reported name, because the task may move to a numbered
            // name when the planted object blocks the first one.
            EXPECT_EQ(test::read_file(dir / s.file_name), data);
            EXPECT_FALSE(std::filesystem::exists(outside));
            // A FIFO or a folder must be left just as it was. For the link the test asks only that
            // its target was not created, so the link itself may be gone.
            if (kind != test::FileKind::kDanglingLink) {
                EXPECT_TRUE(test::still_planted(kind, planted, "kept"));
            }
        }
    }
}

TEST_F(HttpEngineTest, StopKeepsTheResumePointAndALaterRunContinuesFromIt) {
    const std::string data = make_data(40 * S + 11, 8);
    ServedFile file(data);
    std::mutex mutex;
    std::vector<std::int64_t> firsts;  // first byte of every segment request
    TestServer server(file, [&](auto& q, int n, ServedFile& f) {
        FaultReply r = f.answer(q);
        if (n > 0) {
            // The requests are recorded on the server's side while the test's own thread reads and
            // clears the list, so each access takes the mutex.
            std::lock_guard<std::mutex> lock(mutex);
            firsts.push_back(q.range ? q.range->first : 0);
            // At two segments a second, one transfer at a time needs about twenty seconds for the
            // file. The stop comes after six segments, about three seconds in, so most of the file
            // is still to come.
            r.bytes_per_second = 2 * S;  // slow enough to stop in the middle
        }
        return r;
    });
    std::int64_t resume = 0;
    HttpEngineOptions one_at_a_time = test_options();
    // With one work item the segments are written in order and without gaps. That is what lets the
    // test expect a resume point at least as high as the number of bytes written when it asked for
    // the stop.
    one_at_a_time.segments_per_task = [] { return 1; };
    {
        HttpEngine engine(one_at_a_time);
        const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder());
        EXPECT_EQ(engine.http_query(index).state, HttpTaskState::New);
        engine.http_stop(index);  // not running: nothing happens
        EXPECT_EQ(engine.http_query(index).state, HttpTaskState::New);
        engine.http_start(index);
        wait_for(engine, index, [](auto& s) { return s.written_bytes >= 6 * S; });
        engine.http_stop(index);
        // A stop is only a request, and the transfer ends some time later. The files are read
        // after the task has reached its end, when they no longer change.
        const HttpTaskStatus s = wait_end(engine, index);
        ASSERT_EQ(s.state, HttpTaskState::Stopped);
        const auto saved = read_state_file(dir_ / "data.bin.tarvikcfg");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->file_size, static_cast<std::int64_t>(data.size()));
        EXPECT_GE(saved->resume_offset, 6 * S);
        // The resume point lies on a segment boundary. Bytes of a segment that was not complete at
        // the stop do not count and are fetched again.
        EXPECT_EQ(saved->resume_offset % S, 0);
        resume = saved->resume_offset;
        // Everything below the resume point is the source's.
        const std::string part = read("data.bin.tarvik");
        EXPECT_EQ(part.substr(0, static_cast<std::size_t>(resume)),
                  data.substr(0, static_cast<std::size_t>(resume)));
    }
    // A new engine (a restart of the program) picks the state file up.
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The first engine is gone at this point, so after clearing, the list holds the requests
        // of the second run alone.
        firsts.clear();
    }
    HttpEngine engine(test_options());
    const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder());
    engine.http_start(index);
    const HttpTaskStatus s = wait_end(engine, index);
    ASSERT_EQ(s.state, HttpTaskState::Done);
    EXPECT_EQ(sha256(read("data.bin")), sha256(data));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(firsts.empty());
    // This engine runs with the test's usual number of work items, so requests may arrive out of
    // order and the first one recorded need not be the lowest. The smallest start must be the
    // resume point exactly: lower would fetch bytes again, higher would leave a gap.
    EXPECT_EQ(*std::min_element(firsts.begin(), firsts.end()), resume);
}

TEST_F(HttpEngineTest, OwnStateFileWithoutItsPartFileStartsOver) {
    const std::string data = make_data(5 * S, 9);
    ServedFile file(data);
    TestServer server(file, plain);
    // The record carries the task's key "t1", so the engine sees the state file as its own.
    // Without it the files would count as foreign and the download would avoid them by taking a
    // numbered name, which is another case.
    write_owner_file(dir_ / "data.bin.tarvikown", OwnerRecord{"t1", "\"v1\"", {}});
    // The state file claims that three of the five segments are written, but there is no part
    // file. Believing it would leave the first three segments of the result without data, which
    // the comparison of the contents would show.
    write_state_file(dir_ / "data.bin.tarvikcfg",
                     StateFileValues{static_cast<std::int64_t>(data.size()), 3 * S});
    HttpEngine engine(test_options());
    const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder(), "t1");
    engine.http_start(index);
    ASSERT_EQ(wait_end(engine, index).state, HttpTaskState::Done);
    EXPECT_EQ(read("data.bin"), data);
    engine.http_finish(index);
    // The record outlives the download itself and goes when the task is finished, that is, once
    // its completion has been stored.
    EXPECT_FALSE(exists("data.bin.tarvikown"));
}

TEST_F(HttpEngineTest, ASizeChangedOnTheServerSinceTheLastRunStartsOver) {
    const std::string data = make_data(5 * S, 10);
    ServedFile file(data);
    TestServer server(file, plain);
    // This task's part file and state file of another version of the file, half done.
    test::write_file(dir_ / "data.bin.tarvik", std::string(4 * S, 'x'));
    // The state gives a size of 4 * S with 2 * S done, while the server now has 5 * S. Continuing
    // would keep two segments of 'x' at the front of the file, so the size must be compared before
    // the resume point is used.
    write_state_file(dir_ / "data.bin.tarvikcfg", StateFileValues{4 * S, 2 * S});
    write_owner_file(dir_ / "data.bin.tarvikown", OwnerRecord{"t1", "\"v1\"", {}});
    HttpEngine engine(test_options());
    const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder(), "t1");
    engine.http_start(index);
    ASSERT_EQ(wait_end(engine, index).state, HttpTaskState::Done);
    EXPECT_EQ(read("data.bin"), data);
}

// The helper files' names alone prove nothing about whose they are. A task may continue or replace
// them only if the record beside them carries its own key, and otherwise it takes another name.
TEST_F(HttpEngineTest, FilesWithoutThisTasksRecordAreNeverTakenOver) {
    const std::string data = make_data(5 * S, 17);
    ServedFile file(data);
    TestServer server(file, plain);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> lay_out;
    };
    const std::vector<Case> cases = {
        {"state and part file without a record",
         [](const std::filesystem::path& d) {
             test::write_file(d / "data.bin.tarvik", std::string(5 * S, 'x'));
             write_state_file(d / "data.bin.tarvikcfg", StateFileValues{5 * S, 2 * S});
         }},
        {"part file alone",
         [](const std::filesystem::path& d) { test::write_file(d / "data.bin.tarvik", "x"); }},
        {"another task's record",
         [](const std::filesystem::path& d) {
             test::write_file(d / "data.bin.tarvik", std::string(5 * S, 'x'));
             write_state_file(d / "data.bin.tarvikcfg", StateFileValues{5 * S, 2 * S});
             write_owner_file(d / "data.bin.tarvikown", OwnerRecord{"other", "\"v1\"", {}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.lay_out(dir.path());
        // A snapshot of every file laid out, by name and content, taken before the engine exists.
        // It lets one check serve all rows, whatever files they create.
        std::map<std::string, std::string> before;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            before[e.path().filename().string()] = test::read_file(e.path());
        }
        HttpEngine engine(test_options());
        const std::int32_t index =
            engine.http_create(server.url(), "", "data.bin", dir.path().string(), "t1");
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        ASSERT_EQ(s.state, HttpTaskState::Done);
        // The target's own name is free in each row, yet the download is numbered, because the
        // foreign helper files already claim that name.
        EXPECT_EQ(s.file_name, "data（1）.bin");
        EXPECT_EQ(test::read_file(dir / "data（1）.bin"), data);
        for (const auto& [name, bytes] : before) {
            EXPECT_EQ(test::read_file(dir / name), bytes) << name;
        }
        // Deleting the finished task leaves the other files alone too.
        engine.http_delete(index);
        // A delete that worked from the name the task was created with would remove the foreign
        // files here. It must go by the name the task really used.
        for (const auto& [name, bytes] : before) EXPECT_TRUE(std::filesystem::exists(dir / name));
    }
}

// Two tasks for the same file name, each with its own source of the same size.
class DuplicateNames : public HttpEngineTest {
  protected:
    // Equal sizes mean that a mix-up between the two tasks can't be noticed by length. The seeds
    // 21 and 22 give different bytes, so the hash shows it.
    DuplicateNames()
        : first_(make_data(24 * S, 21)),
          second_(make_data(24 * S, 22)),
          server_a_(first_, slow),
          server_b_(second_, slow) {}

    static FaultReply slow(const FaultRequest& q, int n, ServedFile& f) {
        FaultReply r = f.answer(q);
        // Each segment answer is held to eight segments a second. With two transfers the 24
        // segments take at least a second and a half, which leaves time to act while a task is
        // still running.
        if (n > 0 && q.method != "HEAD") r.bytes_per_second = 8 * S;
        return r;
    }
    HttpEngineOptions options() const {
        HttpEngineOptions o = test_options();
        o.segments_per_task = [] { return 2; };
        return o;
    }
    // Both tasks ask for the same name in the same folder. What tells them apart is the server's
    // address and the key, "task-a" or "task-b".
    std::int32_t create_a(HttpEngine& e) {
        return e.http_create(server_a_.url(), "", "a.bin", folder(), "task-a");
    }
    std::int32_t create_b(HttpEngine& e) {
        return e.http_create(server_b_.url(), "", "a.bin", folder(), "task-b");
    }
    void run_until_stopped(HttpEngine& e, std::int32_t index) {
        e.http_start(index);
        // Three of the 24 segments are enough to leave a part file and a state file worth
        // resuming, and far from enough to finish.
        wait_for(e, index, [](auto& s) { return s.written_bytes >= 3 * S; });
        e.http_stop(index);
        ASSERT_EQ(wait_end(e, index).state, HttpTaskState::Stopped);
    }
    // Reads the file under the name the task reports and compares it with that task's own source,
    // so a result stored under the other task's name or built on its part file fails.
    void expect_done(HttpEngine& e, std::int32_t index, const std::string& data) {
        const HttpTaskStatus s = wait_end(e, index);
        ASSERT_EQ(s.state, HttpTaskState::Done) << "fail code " << s.fail_code;
        EXPECT_EQ(sha256(read(s.file_name)), sha256(data)) << s.file_name;
    }

    // The servers hold on to these two files, so the files are declared first: members are built
    // in this order and destroyed in reverse, and a server must not outlive what it serves.
    ServedFile first_;
    ServedFile second_;
    TestServer server_a_;
    TestServer server_b_;
};

TEST_F(DuplicateNames, DeletingAWaitingDuplicateLeavesTheRunningTasksFiles) {
    HttpEngine engine(options());
    const std::int32_t a = create_a(engine);
    engine.http_start(a);
    wait_for(engine, a, [](auto& s) { return s.written_bytes >= 2 * S; });
    const std::int32_t b = create_b(engine);
    // The duplicate was created but not started, so it owns no files. Deleting by name alone would
    // take the part file from under the running task.
    engine.http_delete(b);
    EXPECT_TRUE(exists("a.bin.tarvik"));
    expect_done(engine, a, first_.data());
}

TEST_F(DuplicateNames, DeletingADuplicateLeavesAStoppedTasksFiles) {
    HttpEngine engine(options());
    const std::int32_t a = create_a(engine);
    run_until_stopped(engine, a);
    // The contents are kept, not just the fact that the files exist, so a file that was emptied or
    // written anew would be noticed too.
    const std::string part = read("a.bin.tarvik");
    const std::string state = read("a.bin.tarvikcfg");
    // A restart: the duplicate is created first and deleted before it ever ran.
    HttpEngine restarted(options());
    const std::int32_t b = create_b(restarted);
    // The same key "task-a" ties this new task to the files of the stopped one. Although the
    // duplicate was created first in this engine, it gains no right to them.
    const std::int32_t a2 = create_a(restarted);
    restarted.http_delete(b);
    EXPECT_EQ(read("a.bin.tarvik"), part);
    EXPECT_EQ(read("a.bin.tarvikcfg"), state);
    restarted.http_start(a2);
    expect_done(restarted, a2, first_.data());
}

TEST_F(DuplicateNames, StartingTheDuplicateTakesANumberedNameAndLeavesTheOtherResumable) {
    HttpEngine engine(options());
    const std::int32_t a = create_a(engine);
    run_until_stopped(engine, a);
    const std::string part = read("a.bin.tarvik");
    const std::string state = read("a.bin.tarvikcfg");
    const std::int32_t b = create_b(engine);
    engine.http_start(b);
    expect_done(engine, b, second_.data());
    // The stopped task still holds "a.bin" through its helper files, although no finished file of
    // that name exists yet.
    EXPECT_EQ(engine.http_query(b).file_name, "a（1）.bin");
    EXPECT_EQ(read("a.bin.tarvik"), part);
    EXPECT_EQ(read("a.bin.tarvikcfg"), state);
    engine.http_start(a);
    expect_done(engine, a, first_.data());
    // The finished duplicate does not push the first task from its name: it resumes and ends as
    // "a.bin".
    EXPECT_EQ(engine.http_query(a).file_name, "a.bin");
}

TEST_F(DuplicateNames, BothRunningAndAfterARestartEachResumesItsOwnFiles) {
    {
        HttpEngine engine(options());
        const std::int32_t a = create_a(engine);
        const std::int32_t b = create_b(engine);
        engine.http_start(a);
        engine.http_start(b);
        for (std::int32_t i : {a, b}) {
            // Both tasks must have written something before the stop, so that there are two sets
            // of files to confuse after the restart.
            wait_for(engine, i, [](auto& s) { return s.written_bytes >= 3 * S; });
        }
        engine.http_stop(a);
        engine.http_stop(b);
        EXPECT_EQ(wait_end(engine, a).state, HttpTaskState::Stopped);
        EXPECT_EQ(wait_end(engine, b).state, HttpTaskState::Stopped);
        // While both exist, the query gives the name each task really uses, not the one it was
        // created with, which is the same for both.
        EXPECT_NE(engine.http_query(a).file_name, engine.http_query(b).file_name);
    }
    // After a restart the tasks come back in the other order, both under the name they were
    // created with; each finds its own files by its record.
    HttpEngine engine(options());
    // Creating and starting the tasks in the opposite order rules out that the first to ask simply
    // gets "a.bin". Matched by order, each would continue the other's part file, and both hashes
    // would be wrong.
    const std::int32_t b = create_b(engine);
    const std::int32_t a = create_a(engine);
    engine.http_start(b);
    engine.http_start(a);
    expect_done(engine, a, first_.data());
    expect_done(engine, b, second_.data());
}

TEST_F(HttpEngineTest, AFileReplacedOnTheServerBetweenRunsStartsOver) {
    struct Case {
        const char* name;
        std::string first_validator;   // ETag of the first run ("" for none)
        std::string second_validator;  // ETag after the replacement
    };
    const std::vector<Case> cases = {
        {"another strong ETag", "\"v1\"", "\"v2\""},
        {"a validator where there was none", "", "\"v2\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string old_data = make_data(30 * S, 31);
        // With equal sizes the check of the size can't notice the replacement. Only the validator
        // shows that the kept part belongs to another file.
        const std::string new_data = make_data(30 * S, 32);  // the same size
        ServedFile file(old_data, c.first_validator);
        std::mutex mutex;
        std::vector<std::string> if_ranges;
        TestServer server(file, [&](auto& q, int n, ServedFile& f) {
            FaultReply r = f.answer(q);
            // At four segments a second the file takes more than seven seconds, and the stop comes
            // after about one.
            if (n > 0) r.bytes_per_second = 4 * S;
            std::lock_guard<std::mutex> lock(mutex);
            if_ranges.push_back(q.header("if-range"));
            return r;
        });
        HttpEngineOptions options = test_options();
        options.segments_per_task = [] { return 1; };
        {
            HttpEngine engine(options);
            const std::int32_t index =
                engine.http_create(server.url(), "", "data.bin", dir.path().string(), "t1");
            engine.http_start(index);
            wait_for(engine, index, [](auto& s) { return s.written_bytes >= 4 * S; });
            engine.http_stop(index);
            ASSERT_EQ(wait_end(engine, index).state, HttpTaskState::Stopped);
            // Without a state file the second run would begin afresh and pass without having met
            // the case, so its presence is required here.
            ASSERT_TRUE(read_state_file(dir / "data.bin.tarvikcfg"));
        }
        // The file is swapped after the first engine has gone, so no request of the first run can
        // meet the new version.
        file.set(new_data, c.second_validator);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if_ranges.clear();
        }
        HttpEngine engine(test_options());
        const std::int32_t index =
            engine.http_create(server.url(), "", "data.bin", dir.path().string(), "t1");
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        ASSERT_EQ(s.state, HttpTaskState::Done);
        EXPECT_EQ(sha256(test::read_file(dir / "data.bin")), sha256(new_data));
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(if_ranges.empty());
        // The resume asked with the kept validator.
        EXPECT_EQ(if_ranges.front(), c.first_validator);
    }
}

TEST_F(HttpEngineTest, AnUnchangedFileResumesWithItsValidatorInIfRange) {
    const std::string data = make_data(30 * S, 33);
    ServedFile file(data, "\"v1\"");
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, std::string>> asked;  // first byte, If-Range
    TestServer server(file, [&](auto& q, int n, ServedFile& f) {
        FaultReply r = f.answer(q);
        if (n > 0) r.bytes_per_second = 4 * S;
        std::lock_guard<std::mutex> lock(mutex);
        // A request without a range is recorded as starting at -1. Since the resume point is not
        // negative, such a request in the second run fails the last check of this test.
        asked.emplace_back(q.range ? q.range->first : -1, q.header("if-range"));
        return r;
    });
    HttpEngineOptions options = test_options();
    options.segments_per_task = [] { return 1; };
    std::int64_t resume = 0;
    {
        HttpEngine engine(options);
        const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder(), "t1");
        engine.http_start(index);
        wait_for(engine, index, [](auto& s) { return s.written_bytes >= 4 * S; });
        engine.http_stop(index);
        ASSERT_EQ(wait_end(engine, index).state, HttpTaskState::Stopped);
        resume = read_state_file(dir_ / "data.bin.tarvikcfg")->resume_offset;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        asked.clear();
    }
    HttpEngine engine(test_options());
    const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder(), "t1");
    engine.http_start(index);
    ASSERT_EQ(wait_end(engine, index).state, HttpTaskState::Done);
    EXPECT_EQ(sha256(read("data.bin")), sha256(data));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), std::make_pair(resume, std::string("\"v1\"")));
    // No request may go back behind the resume point, so nothing already written is fetched a
    // second time.
    for (const auto& [first, if_range] : asked) EXPECT_GE(first, resume);
}

TEST_F(HttpEngineTest, DeleteRemovesOnlyTheDownloadsOwnFiles) {
    const std::string data = make_data(30 * S, 11);
    ServedFile file(data);
    TestServer server(file, [](auto& q, int n, ServedFile& f) {
        FaultReply r = f.answer(q);
        if (n > 0) r.bytes_per_second = 4 * S;
        return r;
    });
    HttpEngine engine(test_options());

    // Deleting a stopped task removes its part and state files at once.
    const std::int32_t stopped = engine.http_create(server.url(), "", "s.bin", folder());
    engine.http_start(stopped);
    wait_for(engine, stopped, [](auto& s) { return s.written_bytes >= 2 * S; });
    engine.http_stop(stopped);
    ASSERT_EQ(wait_end(engine, stopped).state, HttpTaskState::Stopped);
    EXPECT_TRUE(exists("s.bin.tarvik"));
    engine.http_delete(stopped);
    EXPECT_EQ(engine.http_query(stopped).state, HttpTaskState::Removing);
    // No waiting is needed here: with no transfer running, nothing uses the files, and they are
    // gone when the call returns.
    EXPECT_FALSE(exists("s.bin.tarvik"));
    EXPECT_FALSE(exists("s.bin.tarvikcfg"));

    // Deleting a running task removes them once its transfers have ended.
    const std::int32_t running = engine.http_create(server.url(), "", "r.bin", folder());
    engine.http_start(running);
    wait_for(engine, running, [](auto& s) { return s.written_bytes >= S; });
    engine.http_delete(running);
    // The delete returns before the running transfers have ended, and the files may go only after
    // the last write. The test therefore polls for up to 30 seconds instead of looking at once.
    ASSERT_TRUE(wait_until([&] { return !exists("r.bin.tarvik"); }, 30s));
    EXPECT_FALSE(exists("r.bin.tarvikcfg"));

    // A task that never ran wrote nothing and deletes nothing, not even a file of its name.
    test::write_file(dir_ / "n.bin.tarvik", "someone else's");
    const std::int32_t fresh = engine.http_create(server.url(), "", "n.bin", folder());
    engine.http_delete(fresh);
    // The file was there before the task existed. A task that was not started has no claim to it,
    // even though the name is exactly that of its future part file.
    EXPECT_EQ(read("n.bin.tarvik"), "someone else's");
}

// A gate a test holds closed while the engine waits at it.
class Gate {
  public:
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        // The notification comes after the lock is released, so a woken waiter can take the mutex
        // at once. The flag was set under the lock, so a thread about to wait can't miss it.
        cv_.notify_all();
    }
    // Waits until the gate is open; counts the waiters that arrived.
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count goes up even when the gate is open and does not go down again. A caller
        // waiting for one arrival must therefore close the gate before anything can pass it.
        ++arrived_;
        cv_.notify_all();
        // The condition is checked again after each wake-up, because the arrival of another waiter
        // notifies the same variable and must not let this one through.
        cv_.wait(lock, [&] { return open_; });
    }
    bool wait_arrived(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The time limit turns an engine that never gets to the gate into a false result instead
        // of a test that hangs.
        return cv_.wait_for(lock, 30s, [&] { return arrived_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = true;
    int arrived_ = 0;
};

// Stop, delete and removal from the list while a task starts: during the first request (held
// by the server) and during the preparation of the part file (held by a hook). Each takes
// effect before any segment is handed out; a stopped task starts again and finishes.
TEST_F(HttpEngineTest, StopAndDeleteWhileStartingTakeEffectBeforeAnySegment) {
    // The two places where a start can be held: its first request to the server, and the moment
    // after the part file has been laid out on the disk.
    enum class Point { FirstRequest, Preallocation };
    enum class Action { Stop, Delete, RemoveFromList };
    struct Case {
        const char* name;
        Point point;
        Action action;
    };
    const std::vector<Case> cases = {
        {"stop during the first request", Point::FirstRequest, Action::Stop},
        {"delete during the first request", Point::FirstRequest, Action::Delete},
        {"removal from the list during the first request", Point::FirstRequest,
         Action::RemoveFromList},
        {"stop during the preallocation", Point::Preallocation, Action::Stop},
        {"delete during the preallocation", Point::Preallocation, Action::Delete},
        {"removal from the list during the preallocation", Point::Preallocation,
         Action::RemoveFromList},
    };
    const std::string data = make_data(12 * S, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ServedFile file(data);
        // The gates are declared before the server and the engine, whose callbacks refer to them,
        // so they are destroyed after both.
        Gate server_gate;
        Gate file_gate;
        std::atomic<int> requests{0};
        TestServer server(file, [&](auto& q, int, ServedFile& f) {
            // A request is counted before it waits at the gate, so the number read while it is
            // held already includes it.
            ++requests;
            server_gate.pass();
            return f.answer(q);
        });
        HttpEngineOptions options = test_options();
        options.after_preallocation = [&] { file_gate.pass(); };
        HttpEngine engine(options);
        DownloadEngine& api = engine;
        auto task = api.create({server.url(), "data.bin", dir.path().string(), "", "t1"});
        (c.point == Point::FirstRequest ? server_gate : file_gate).close();
        api.start(*task);
        // Acting only after something has arrived at the gate makes sure that the start is really
        // in progress. Without the wait, the stop might come before the start had done anything.
        ASSERT_TRUE((c.point == Point::FirstRequest ? server_gate : file_gate).wait_arrived(1));
        switch (c.action) {
            case Action::Stop:
            case Action::RemoveFromList:
                // Removal from the list begins as a stop as well. What sets it apart is that the
                // handle is dropped further down while the start may still be under way.
                api.stop(*task);
                break;
            case Action::Delete:
                api.discard(*task, {});
                break;
        }
        // The number is taken while the start is still held, so any request that comes after the
        // gates open raises it above this value.
        const int asked = requests.load();
        // Just one of the gates was closed, and opening the other changes nothing. The first must
        // open, or the start would not get to the point where it notices the stop.
        server_gate.open();
        file_gate.open();
        // The handle goes while the engine may still be working on the start, so the engine has to
        // keep what it needs itself. The state can still be asked for by index.
        if (c.action == Action::RemoveFromList) task.reset();
        const HttpTaskState expected =
            c.action == Action::Delete ? HttpTaskState::Removing : HttpTaskState::Stopped;
        const HttpTaskStatus s =
            wait_for(engine, 1, [&](const HttpTaskStatus& st) { return st.state == expected; });
        EXPECT_EQ(s.state, expected);
        // Give a wrongly started run the time to ask for a segment.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(engine.http_query(1).state, expected);
        EXPECT_EQ(requests.load(), asked) << "no request after the stop or delete";
        EXPECT_FALSE(std::filesystem::exists(dir / "data.bin"));
        if (c.action == Action::Delete) {
            // After a delete the folder must be empty, including the part file that the
            // preallocation had just made. The clearing up may follow the change of state, so the
            // test waits for it.
            EXPECT_TRUE(wait_until([&] { return std::filesystem::is_empty(dir.path()); }, 30s));
        }
        if (c.action == Action::Stop) {
            engine.http_start(1);
            ASSERT_EQ(wait_end(engine, 1).state, HttpTaskState::Done);
            EXPECT_EQ(test::read_file(dir / "data.bin"), data);
        }
    }
}

// A query never waits for the disk: while a segment's write is held up, queries return.
TEST_F(HttpEngineTest, QueriesReturnWhileAWriteIsHeldUp) {
    const std::string data = make_data(8 * S, 18);
    ServedFile file(data);
    TestServer server(file, plain);
    Gate write_gate;
    // The gate is closed before the engine exists, so even the first write is held.
    write_gate.close();
    HttpEngineOptions options = test_options();
    options.before_write = [&] { write_gate.pass(); };
    HttpEngine engine(options);
    const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder(), "t1");
    engine.http_start(index);
    ASSERT_TRUE(write_gate.wait_arrived(1));
    // Let the monitor run its passes meanwhile, then ask from another thread.
    std::this_thread::sleep_for(200ms);
    std::atomic<int> answered{0};
    // The queries run on their own thread. If one waited for the held write, this thread could
    // still notice the time-out and open the gate, where a direct call would hang the test.
    std::thread asker([&] {
        for (int i = 0; i < 20; ++i) {
            if (engine.http_query(index).ok) ++answered;
        }
    });
    const bool all = wait_until([&] { return answered.load() == 20; }, 20s);
    // The result is kept first and the gate opened before the join. If the queries did wait for
    // the write, joining with the gate still closed would not return.
    write_gate.open();
    asker.join();
    EXPECT_TRUE(all) << "queries waited for the held write";
    ASSERT_EQ(wait_end(engine, index).state, HttpTaskState::Done);
    EXPECT_EQ(read("data.bin"), data);
}

TEST_F(HttpEngineTest, UnwritableFolderFailsWith1000) {
    ServedFile file(make_data(2 * S, 12));
    TestServer server(file, plain);
    test::write_file(dir_ / "not-a-folder", "x");
    HttpEngine engine(test_options());
    // One path is a plain file where a folder is needed, the other does not exist. Both end in the
    // same code, so the engine does not create a missing folder by itself.
    for (const std::string& folder :
         {(dir_ / "not-a-folder").string(), (dir_ / "missing").string()}) {
        SCOPED_TRACE(folder);
        const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder);
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        EXPECT_EQ(s.state, HttpTaskState::Aborted);
        EXPECT_EQ(s.fail_code, kHttpFailPartFile);
    }
}

// A small tmpfs, mounted for the test and unmounted after it.
class SmallDisk {
  public:
    explicit SmallDisk(const std::filesystem::path& where, const char* options) : path_(where) {
        std::filesystem::create_directories(path_);
        // Mounting needs privileges that a test run may not have. A failure is not an error here:
        // the reason is kept so that the test can skip itself with it.
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options) == 0;
        if (!mounted_) reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
    ~SmallDisk() {
        // A lazy unmount detaches the disk even if a file on it is still open, so the temporary
        // folder around it can be cleared. Nothing is unmounted when the mount had failed.
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

  private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string reason_;
};

TEST_F(HttpEngineTest, FullDiskIsACleanFailure) {
    const std::string data = make_data(32 * S, 13);  // 4 MiB on a 2 MiB disk
    ServedFile file(data);
    TestServer server(file, plain);
    SmallDisk disk(dir_ / "disk", "size=2m");
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    const std::string folder = (dir_ / "disk").string();
    {
        // Real preallocation finds no room: the part file cannot be created.
        HttpEngine engine(test_options());
        const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder);
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        EXPECT_EQ(s.state, HttpTaskState::Aborted);
        EXPECT_EQ(s.fail_code, kHttpFailPartFile);
        // The preallocation that ran out of room must not leave its unfinished part file on the
        // disk, where it would keep the space taken.
        EXPECT_FALSE(std::filesystem::exists(dir_ / "disk" / "data.bin.tarvik"));
    }
    {
        // Without preallocation the disk fills while writing: a failed write, no SIGBUS.
        HttpEngineOptions options = test_options();
        // A sparse file takes up no room when it is made, so the start succeeds on the full-size
        // file and the lack of space comes up only in a write. That is why the code differs from
        // the one above.
        options.preallocate = false;
        HttpEngine engine(options);
        const std::int32_t index = engine.http_create(server.url(), "", "data.bin", folder);
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        EXPECT_EQ(s.state, HttpTaskState::Aborted);
        EXPECT_EQ(s.fail_code, kHttpFailWrite);
        EXPECT_FALSE(std::filesystem::exists(dir_ / "disk" / "data.bin"));
    }
}

// The retry table. A file of three runs of four segments, fetched by one work item, so the
// requests come in order: the fault hits the second run's request (from segment 4 on), or the
// start. The server records where each ranged request starts: a retry asks from the first
// segment not yet written, never for bytes already written.
struct RetryCase {
    const char* name;
    // The fault for segment request `n` (1 for the first; 0 for the probe's requests), at the
    // server's request `q` for the file `data`; nullopt serves the file.
    std::function<std::optional<FaultReply>(const FaultRequest& q, int n, const std::string& data)>
        fault;
    HttpTaskState end;
    std::int32_t code;
    std::vector<std::int64_t> starts;          // of the ranged segment requests, in order
    std::chrono::milliseconds least_pause{0};  // between segment requests 2 and 3
    // The retries allowed after the first attempt, so 3 stands for up to four requests in all and
    // 0 for a single one.
    int retries = 3;
};

std::string http_date(std::time_t when) {
    std::tm tm{};
    ::gmtime_r(&when, &tm);
    char text[64];
    // The form HTTP uses for dates, in GMT and to the whole second. It takes 29 characters, so the
    // buffer of 64 is ample. The names of day and month come from the C locale, which is English
    // unless the program sets another.
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

TEST_F(HttpEngineTest, TransientFailuresAreTriedAgainKeepingTheBytesPermanentOnesEndTheTask) {
    const std::string data = make_data(12 * S, 21);
    // Wraps a fixed answer so that it is given to the second segment request alone. The reply is
    // copied into the function, so the variable it came from may change or go afterwards.
    auto at_second = [](FaultReply fault) {
        return
            [fault](const FaultRequest&, int n, const std::string&) -> std::optional<FaultReply> {
                if (n == 2) return fault;
                return std::nullopt;
            };
    };
    FaultReply hang_up;
    hang_up.hang_up = true;
    FaultReply busy = status(429);
    // The server asks for one second. The row requires at least 900 ms between the two requests,
    // which leaves a margin for the timing and is still far above the engine's own short pauses.
    busy.header("Retry-After", "1");
    const std::vector<RetryCase> cases = {
        {"connection reset mid-body: on from the first segment not written",
         [](const FaultRequest& q, int n, const std::string& data) -> std::optional<FaultReply> {
             if (n != 2) return std::nullopt;
             FaultReply r = serve_file(data, q);
             // The second run covers segments 4 to 7. The connection ends 100 bytes into segment
             // 5, so segment 4 is whole and kept and the rest is thrown away. The retry starts at
             // 5 * S, and the third run follows at 8 * S as planned.
             r.drop_after = S + 100;
             return r;
         },
         HttpTaskState::Done,
         0,
         {0, 4 * S, 5 * S, 8 * S}},
        {"connection closed without an answer",
         at_second(hang_up),
         HttpTaskState::Done,
         0,
         {0, 4 * S, 4 * S, 8 * S}},
        {"503", at_second(status(503)), HttpTaskState::Done, 0, {0, 4 * S, 4 * S, 8 * S}},
        {"500", at_second(status(500)), HttpTaskState::Done, 0, {0, 4 * S, 4 * S, 8 * S}},
        {"429 with Retry-After in seconds",
         at_second(busy),
         HttpTaskState::Done,
         0,
         {0, 4 * S, 4 * S, 8 * S},
         900ms},
        {"503 with Retry-After as an HTTP date",
         [](const FaultRequest&, int n, const std::string&) -> std::optional<FaultReply> {
             if (n != 2) return std::nullopt;
             FaultReply r = status(503);
             // A date in whole seconds loses the fraction of the present one, so two seconds ahead
             // means between one and two seconds of real waiting. With only one second added, the
             // pause could shrink to almost nothing.
             r.header("Retry-After", http_date(std::time(nullptr) + 2));
             return r;
         },
         HttpTaskState::Done,
         0,
         {0, 4 * S, 4 * S, 8 * S},
         900ms},
        {"503 at the start: the start begins again",
         [](const FaultRequest& q, int, const std::string&) -> std::optional<FaultReply> {
             // This counts all requests, not just those for segments, since the fault has to cover
             // the whole first attempt to start. Position 0 therefore appears twice in the
             // expected starts: once refused, once served.
             if (q.number <= 3) return status(503);  // the first request and the probe
             return std::nullopt;
         },
         HttpTaskState::Done,
         0,
         {0, 0, 4 * S, 8 * S}},
        {"503 past the retry count: the task fails",
         [](const FaultRequest&, int n, const std::string&) -> std::optional<FaultReply> {
             // The first run is served and everything after it refused. Two retries make three
             // requests at 4 * S, and the run at 8 * S is not asked for.
             if (n >= 2) return status(503);
             return std::nullopt;
         },
         HttpTaskState::Aborted,
         kHttpFailServer,
         {0, 4 * S, 4 * S, 4 * S},
         0ms,
         2},
        {"no retries allowed",
         at_second(status(503)),
         HttpTaskState::Aborted,
         kHttpFailServer,
         {0, 4 * S},
         0ms,
         0},
        {"404 is not tried again",
         at_second(status(404)),
         HttpTaskState::Aborted,
         kHttpFailServer,
         {0, 4 * S}},
        {"403 is not tried again",
         at_second(status(403)),
         HttpTaskState::Aborted,
         kHttpFailServer,
         {0, 4 * S}},
        {"416 is not tried again",
         at_second(status(416)),
         HttpTaskState::Aborted,
         kHttpFailServer,
         {0, 4 * S}},
        {"404 at the start is not tried again",
         [](const FaultRequest&, int, const std::string&) -> std::optional<FaultReply> {
             // The very first request is refused for good, so its range from 0 is the only one
             // recorded and there is no part file to look at.
             return status(404);
         },
         HttpTaskState::Aborted,
         kHttpFailServer,
         {0}},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::mutex mutex;
        std::vector<std::int64_t> starts;
        std::vector<std::chrono::steady_clock::time_point> times;
        FaultServer server([&](const FaultRequest& q) {
            int n = 0;
            // Probes keep the number 0 and are not recorded, so the rows can count segment
            // requests without knowing how often the engine probes.
            if (!is_probe(q)) {
                std::lock_guard<std::mutex> lock(mutex);
                if (q.range) starts.push_back(q.range->first);
                times.push_back(std::chrono::steady_clock::now());
                // The number is the length of the list after adding this request, so request n has
                // its time at index n - 1. The checks of the pauses rely on this.
                n = static_cast<int>(times.size());
            }
            if (auto fault = c.fault(q, n, data)) return *fault;
            return serve_file(data, q);
        });
        HttpEngineOptions options = test_options();
        // One work item makes the order of the requests fixed, so the starts can be compared as a
        // list, not just as a set.
        options.segments_per_task = [] { return 1; };
        options.retries = [&c] { return c.retries; };
        HttpEngine engine(options);
        const std::int32_t index =
            engine.http_create(server.url("/data.bin"), "", "data.bin", dir.path().string());
        engine.http_start(index);
        const HttpTaskStatus s = wait_end(engine, index);
        // Stopping the server first means that no handler can still be adding to the lists, which
        // are read below without the mutex.
        server.stop();
        EXPECT_EQ(s.state, c.end) << "fail code " << s.fail_code;
        EXPECT_EQ(s.fail_code, c.code);
        EXPECT_EQ(starts, c.starts);
        if (c.end == HttpTaskState::Done) {
            EXPECT_EQ(sha256(test::read_file(dir / "data.bin")), sha256(data));
        } else if (c.starts.size() > 1) {
            // The first run's bytes stay in the part file for a later run.
            const std::string part = test::read_file(dir / "data.bin.tarvik");
            // More than one start means that the first run was served before the failure. Its four
            // segments must be in the part file, unchanged by the failed attempts after them.
            ASSERT_GE(part.size(), static_cast<std::size_t>(4 * S));
            EXPECT_EQ(part.substr(0, 4 * S), data.substr(0, 4 * S));
            EXPECT_FALSE(std::filesystem::exists(dir / "data.bin"));
        }
        if (c.least_pause > 0ms) {
            ASSERT_GE(times.size(), 3u);
            EXPECT_GE(times[2] - times[1], c.least_pause);
        }
        // Only the row that runs out of retries matches. Its four requests are the first run and
        // three attempts at the second, which leaves two pauses to compare.
        if (c.retries == 2 && c.end == HttpTaskState::Aborted) {
            // The pauses grow: 20 ms, then 40 ms.
            ASSERT_EQ(times.size(), 4u);
            EXPECT_GE(times[2] - times[1], 20ms);
            EXPECT_GE(times[3] - times[2], 40ms);
        }
    }
}

TEST_F(HttpEngineTest, AStopEndsAPauseBeforeARetry) {
    const std::string data = make_data(12 * S, 22);
    std::atomic<int> segment{0};
    FaultServer server([&](const FaultRequest& q) {
        // A probe skips the increment, so the count covers segment requests alone. The second one,
        // for the second run, is refused.
        if (!is_probe(q) && ++segment == 2) {
            FaultReply r = status(503);
            // A pause of 100 seconds is far longer than the five allowed below, so the test can
            // pass only if the stop cuts the pause short.
            r.header("Retry-After", "100");
            return r;
        }
        return serve_file(data, q);
    });
    HttpEngineOptions options = test_options();
    options.segments_per_task = [] { return 1; };
    HttpEngine engine(options);
    const std::int32_t index =
        engine.http_create(server.url("/data.bin"), "", "data.bin", dir_.path().string());
    engine.http_start(index);
    ASSERT_TRUE(wait_until([&] { return segment.load() >= 2; }, 10s));
    // The server has counted the request but may not have sent its answer yet. The short wait lets
    // the engine receive it and enter the pause, so the stop meets the pause and not the transfer.
    std::this_thread::sleep_for(100ms);
    const auto asked = std::chrono::steady_clock::now();
    engine.http_stop(index);
    const HttpTaskStatus s = wait_end(engine, index);
    EXPECT_EQ(s.state, HttpTaskState::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    // Two requests in all: ending the pause must not set off the retry it was waiting for.
    EXPECT_EQ(segment.load(), 2);
    // The resume point is the end of the first run: a later run goes on from there.
    EXPECT_EQ(read_state_file(dir_ / "data.bin.tarvikcfg")->resume_offset, 4 * S);
}

TEST_F(HttpEngineTest, AFullDiskIsNotTriedAgain) {
    const std::string data = make_data(32 * S, 23);  // 4 MiB on a 2 MiB disk
    SmallDisk disk(dir_ / "disk", "size=2m");
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    std::mutex mutex;
    std::vector<std::int64_t> starts;
    FaultServer server([&](const FaultRequest& q) {
        if (!is_probe(q) && q.range) {
            std::lock_guard<std::mutex> lock(mutex);
            starts.push_back(q.range->first);
        }
        return serve_file(data, q);
    });
    HttpEngineOptions options = test_options();
    options.preallocate = false;
    options.segments_per_task = [] { return 1; };
    // Five retries are allowed, so asking only once is a decision about this kind of failure and
    // not a lack of attempts.
    options.retries = [] { return 5; };
    HttpEngine engine(options);
    const std::int32_t index =
        engine.http_create(server.url("/data.bin"), "", "data.bin", (dir_ / "disk").string());
    engine.http_start(index);
    const HttpTaskStatus s = wait_end(engine, index);
    server.stop();
    EXPECT_EQ(s.state, HttpTaskState::Aborted);
    EXPECT_EQ(s.fail_code, kHttpFailWrite);
    // Every run was asked for once: the failed write was not tried again.
    std::vector<std::int64_t> sorted = starts;
    std::sort(sorted.begin(), sorted.end());
    // Equal neighbours in the sorted list would be a range asked for twice. Finding none shows
    // that no run was repeated.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // The file has 32 segments, or eight runs of four. The disk holds about half of it, so the
    // task must end before all eight have been asked for.
    EXPECT_LT(starts.size(), 8u);
}

// The limit is shared: five connections together keep to it over ten seconds (the local
// server alone would be far faster).
TEST_F(HttpEngineTest, TheSpeedLimitHoldsForAllConnectionsTogether) {
    constexpr std::int64_t kLimit = 4 * 1024 * 1024;
    // At 4 MiB a second the 80 MiB take twenty seconds. The wait and the measurement use about
    // eleven of them, so the download is still running when the measurement ends.
    const std::string data = make_data(80 * 1024 * 1024, 24);
    FaultServer server([&](const FaultRequest& q) { return serve_file(data, q); });
    HttpEngineOptions options = test_options();
    options.segments_per_task = [] { return 5; };
    options.speed_limit = kLimit;
    HttpEngine engine(options);
    const std::int32_t index =
        engine.http_create(server.url("/data.bin"), "", "data.bin", dir_.path().string());
    engine.http_start(index);
    ASSERT_TRUE(wait_until([&] { return engine.http_query(index).written_bytes > 0; }, 10s));
    // The first second is left out, so a burst at the start does not count towards the average.
    std::this_thread::sleep_for(1s);
    const double rate =
        test::measured_rate([&] { return engine.http_query(index).written_bytes; }, 10s);
    // If the task had ended early, the idle time would lower the average and the limit would seem
    // to hold. The check rules that out.
    ASSERT_EQ(engine.http_query(index).state, HttpTaskState::Running);
    test::expect_rate_within_limit(rate, kLimit);
    engine.http_stop(index);
    wait_end(engine, index);
}

TEST_F(HttpEngineTest, AChangedSpeedLimitAppliesToARunningDownload) {
    const std::string data = make_data(16 * 1024 * 1024, 25);
    FaultServer server([&](const FaultRequest& q) { return serve_file(data, q); });
    HttpEngineOptions options = test_options();
    options.speed_limit = 256 * 1024;  // a minute for the file
    HttpEngine engine(options);
    const std::int32_t index =
        engine.http_create(server.url("/data.bin"), "", "data.bin", dir_.path().string());
    engine.http_start(index);
    ASSERT_TRUE(wait_until([&] { return engine.http_query(index).written_bytes > 0; }, 10s));
    std::this_thread::sleep_for(1s);
    // About 256 KiB are due after one second. The bound of 2 MiB allows for a burst and for slow
    // timing, and still shows that the limit was at work before it is lifted.
    EXPECT_LT(engine.http_query(index).written_bytes, 2 * 1024 * 1024);
    // Lifted: the transfers waiting in the bucket go on at once, and the rest comes unhindered.
    engine.set_speed_limit(0);
    // Under the old limit the rest would take about a minute, so an end within 15 seconds shows
    // that the new value reached transfers that were already running.
    const HttpTaskStatus s = wait_for(
        engine, index, [](const HttpTaskStatus& st) { return ended(st.state); }, 15s);
    ASSERT_EQ(s.state, HttpTaskState::Done);
    EXPECT_EQ(sha256(read("data.bin")), sha256(data));
}

TEST_F(HttpEngineTest, ReadOnlyFolderFailsWith1000) {
    ServedFile file(make_data(2 * S, 14));
    TestServer server(file, plain);
    SmallDisk disk(dir_ / "ro", "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    // The disk is made read-only by a remount because permission bits would not stop a process
    // with root's rights, which mounting generally needs. A read-only file system refuses new
    // files to everyone.
    if (::mount(nullptr, (dir_ / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        GTEST_SKIP() << "cannot remount read-only: " << std::strerror(errno);
    }
    HttpEngine engine(test_options());
    const std::int32_t index =
        engine.http_create(server.url(), "", "data.bin", (dir_ / "ro").string());
    engine.http_start(index);
    const HttpTaskStatus s = wait_end(engine, index);
    EXPECT_EQ(s.state, HttpTaskState::Aborted);
    EXPECT_EQ(s.fail_code, kHttpFailPartFile);
}

TEST_F(HttpEngineTest, EngineInterfaceMapsTheStates) {
    const std::string data = make_data(16 * S, 15);
    ServedFile file(data);
    std::atomic<int> without_cookie{0};
    TestServer server(file, [&](auto& q, int n, ServedFile& f) {
        // A missing cookie is only counted here, on the server's side, and checked once at the
        // end, so one check covers the first request, the segments and the run after the stop.
        if (q.header("cookie") != "sid=1") ++without_cookie;
        FaultReply r = f.answer(q);
        // At this rate the 16 segments take long enough for the polling below to see the task
        // running and to stop it before it is done.
        if (n > 0) r.bytes_per_second = 8 * S;
        return r;
    });
    HttpEngine engine(test_options());
    DownloadEngine& api = engine;
    const EngineTaskSpec spec{server.url(), "data.bin", folder(), "sid=1", "t1"};
    auto task = api.create(spec);
    // A task that was created but not started has nothing to tell the scheduler, so its state is
    // given as no change and not as a stop.
    EXPECT_EQ(api.query(*task).state, EngineState::NoChange);  // New
    api.start(*task);
    ASSERT_TRUE(wait_until([&] { return api.query(*task).state == EngineState::Running; }, 30s));
    api.stop(*task);
    ASSERT_TRUE(wait_until([&] { return api.query(*task).state == EngineState::Stopped; }, 30s));
    // The same handle is set up again from the same spec after the stop and then started, so the
    // scheduler need not create a new task in order to go on.
    api.recreate(*task, spec);
    api.start(*task);
    ASSERT_TRUE(wait_until([&] { return api.query(*task).state == EngineState::Completed; }, 60s));
    const EngineReport report = api.query(*task);
    EXPECT_EQ(report.percent, 100);
    // The file was stored under the name that was asked for, so there is no new name to report.
    EXPECT_TRUE(report.file_name.empty());
    api.finish(*task);
    task.reset();
    // Finishing the task and dropping its handle clear up what the engine kept for it, while the
    // downloaded file stays.
    EXPECT_EQ(read("data.bin"), data);
    EXPECT_EQ(without_cookie.load(), 0) << "every request carries the cookie";
}

}  // namespace
}  // namespace zemlo::download
