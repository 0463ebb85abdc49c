// The magnet engine against seeding sessions the tests start on 127.0.0.1, with DHT, local
// peer discovery, UPnP and NAT-PMP off: a link becomes the seed's exact bytes in the user's
// storage; cancel, restart, limits and hostile file paths.
#include "service/torrent_jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <libtorrent/address.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "service/generated_bytes.h"
#include "service/local_seed.h"
#include "torrent_files.h"
#include "support/temp_dir.h"

namespace zemlo::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// Only to fail instead of hanging; nothing is timed.
constexpr auto kDeadline = 90s;

// Polls until the predicate holds. The predicate runs before the deadline is looked at, so a
// condition that is already true returns without sleeping, and false comes back only after a
// failed check past the limit.
template <class Pred>
bool eventually(Pred pred) {
    const auto limit = std::chrono::steady_clock::now() + kDeadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The users' storage: finished files move into <root>/<user>/<name>.
class FakeStorage {
  public:
    explicit FakeStorage(fs::path root) : root_(std::move(root)) {}

    // The two hooks are an adopter, which returns an error text or nullopt on success, and a usage
    // counter. Both capture this, so the storage must outlive the engine that holds them; in the
    // fixture the storage is a member while engines are locals of the test bodies.
    JobStorage hooks() {
        return {[this](const std::string& user,
                       const std::vector<IncomingFile>& files) -> std::optional<std::string> {
                    // The same mutex guards the hooks and the accessors the tests call, so the
                    // engine may run the hooks on a thread of its own.
                    std::lock_guard<std::mutex> lock(mutex_);
                    std::error_code ec;
                    fs::create_directories(root_ / user, ec);
                    for (const IncomingFile& file : files) {
                        // Recorded before the checks and the move, so even a file that is then
                        // refused shows up here. An empty list therefore proves that no file was
                        // ever offered to the storage.
                        adopted_sources_.push_back(file.source);
                        // Names are not cleaned here: the engine has to hand over single
                        // components already, and anything else becomes an error that fails the
                        // job and the test.
                        if (file.name.find('/') != std::string::npos || file.name == ".." ||
                            file.name == ".") {
                            return "not a single component: " + file.name;
                        }
                        // A POSIX rename replaces an existing file without a word, so a repeated
                        // name has to be caught before the move or one file would vanish
                        // unnoticed.
                        if (fs::exists(root_ / user / file.name)) {
                            return "the same name twice: " + file.name;
                        }
                        fs::rename(file.source, root_ / user / file.name, ec);
                        // There is no roll-back: files moved earlier in the same call stay in the
                        // user's folder when a later one fails.
                        if (ec) return ec.message();
                    }
                    return std::nullopt;
                },
                [this](const std::string& user) -> std::uint64_t {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // The subscript creates a zero entry for a user without extra bytes, so the
                    // sum starts from 0 for them.
                    std::uint64_t used = extra_[user];
                    std::error_code ec;
                    // With an error code the iterator of a missing folder is simply the end, so a
                    // user who never stored anything is charged only the extra bytes instead of
                    // raising an exception.
                    for (const auto& entry : fs::directory_iterator(root_ / user, ec)) {
                        // The charge is taken per file, not on the total, because small files each
                        // count as the smallest charge.
                        used += quota_charge(entry.file_size());
                    }
                    return used;
                }};
    }
    // Pretends that the user already occupies this much, without writing files: 1000 extra bytes
    // under a quota of 1000 make the storage full.
    void set_extra(const std::string& user, std::uint64_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        extra_[user] = bytes;
    }
    std::vector<fs::path> adopted_sources() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return adopted_sources_;
    }
    fs::path file(const std::string& user, const std::string& name) const {
        return root_ / user / name;
    }

  private:
    fs::path root_;
    // Mutable so that the const accessor can lock it too.
    mutable std::mutex mutex_;
    std::map<std::string, std::uint64_t> extra_;
    std::vector<fs::path> adopted_sources_;
};

// Each test has a directory of its own with service.db, jobs/, seed/ and users/ in it. Engines
// refer to the database and to storage_, so a test keeps its engine in a local variable, which is
// destroyed before these members are.
class TorrentJobsTest : public testing::Test {
  protected:
    void SetUp() override {
        auto opened = Database::open(dir_ / "service.db");
        ASSERT_TRUE(opened.db) << opened.error;
        db_ = std::move(opened.db);
    }

    // Opens an engine on the fixture's database and jobs folder. Calling it again after the
    // previous engine is gone is how the tests restart the service: the jobs are found again
    // through those two. A failed open is recorded and returns null.
    std::unique_ptr<TorrentJobs> open_engine(JobLimits limits = {}) {
        TorrentNetwork network;
        // Port 0 lets the system choose a free port, so parallel runs and reopened engines do not
        // compete for one; listen_port() tells which it became.
        network.listen_interfaces = "127.0.0.1:0";
        network.loopback_only = true;
        auto opened = TorrentJobs::open(*db_, jobs_folder(), limits, network, storage_.hooks());
        EXPECT_TRUE(opened.jobs) << opened.error;
        return std::move(opened.jobs);
    }

    fs::path jobs_folder() const { return dir_ / "jobs"; }

    // Writes `content` as <dir>/seed/<name> and returns the torrent of it.
    std::shared_ptr<const lt::torrent_info> seed_file(const std::string& name,
                                                      const std::string& content) {
        fs::create_directories(dir_ / "seed");
        test::write_file(dir_ / "seed" / name, content);
        std::string error;
        // The hashes are taken from the file as it is now. Tests that want an incomplete seed
        // overwrite the file after this call, so that the torrent still describes the full
        // content.
        auto torrent = make_torrent(dir_ / "seed" / name, error);
        EXPECT_TRUE(torrent) << error;
        return torrent;
    }

    // Serves whatever lies in seed/ at the moment of the start, so files must be written first.
    // Port 0 takes any free port; the restart test passes the earlier port to come back at the
    // same address.
    std::unique_ptr<LocalSeed> start_seed(std::shared_ptr<const lt::torrent_info> torrent,
                                          int port = 0) {
        auto started = LocalSeed::start(std::move(torrent), dir_ / "seed", port);
        EXPECT_TRUE(started.seed) << started.error;
        return std::move(started.seed);
    }

    // Searches only the list of the given user, so the id of somebody else's job gives nullopt
    // just as an unknown id does.
    static std::optional<JobView> job(const TorrentJobs& engine, const std::string& user,
                                      std::int64_t id) {
        for (JobView& view : engine.jobs(user)) {
            if (view.record.id == id) return std::move(view);
        }
        return std::nullopt;
    }
    // Adds `link` for `user` and waits for its job to end; the job's id (0 when refused),
    // with a failure recorded unless it finished.
    static std::int64_t finished_job(TorrentJobs& engine, const std::string& user,
                                     const std::string& link) {
        const auto added = engine.add(user, link);
        EXPECT_NE(added.id, 0) << added.error;
        // A refused link has no job to wait for; going on would only run into the deadline. After
        // this point the id is returned even when the job failed, so a nonzero result means
        // accepted, and the recorded failure tells the rest.
        if (added.id == 0) return 0;
        EXPECT_TRUE(eventually([&] { return settled(engine, user, added.id); }));
        const auto view = job(engine, user, added.id);
        EXPECT_TRUE(view && view->record.state == JobState::kFinished)
            << (view ? view->record.error : "no job");
        return added.id;
    }
    // Whether the job reached an end (complete, failed or cancelled).
    static bool settled(const TorrentJobs& engine, const std::string& user, std::int64_t id) {
        // A job that cannot be found is not settled, so waiting for a wrong id ends in a time-out
        // rather than in a false success.
        const auto view = job(engine, user, id);
        return view && !job_is_active(view->record.state);
    }
    static bool in_state(const TorrentJobs& engine, const std::string& user, std::int64_t id,
                         JobState state) {
        const auto view = job(engine, user, id);
        return view && view->record.state == state;
    }

    TempDir dir_;
    std::unique_ptr<Database> db_;
    FakeStorage storage_{dir_ / "users"};
};

TEST_F(TorrentJobsTest, AMagnetLinkEndsAsTheSeedsExactBytesInTheUsersStorage) {
    // One MiB and 12345 bytes, 1060921 in all, is no multiple of 16 KiB, so the transfer also has
    // to get a short last block right.
    const std::string content = generated_bytes(0, (1u << 20) + 12345);
    auto seed = start_seed(seed_file("演示 片段.bin", content));
    ASSERT_TRUE(seed);
    // The seed has checked its file by then, so the engine meets a peer that can offer the whole
    // content.
    ASSERT_TRUE(eventually([&] { return seed->seeding(); }));
    auto engine = open_engine();
    ASSERT_TRUE(engine);

    // The link arrives inside other text, as from a command line.
    const auto added = engine->add("u1", "Zemlo \"" + seed->magnet() + "\" x");
    ASSERT_NE(added.id, 0) << added.error;
    ASSERT_TRUE(eventually([&] { return settled(*engine, "u1", added.id); }));
    // Fatal, because the checks below read results that only a finished job has; the message
    // carries the job's own error.
    ASSERT_EQ(job(*engine, "u1", added.id)->record.state, JobState::kFinished)
        << job(*engine, "u1", added.id)->record.error;

    const auto view = job(*engine, "u1", added.id);
    EXPECT_EQ(view->record.name, "演示 片段.bin");
    EXPECT_EQ(view->record.total_bytes, content.size());
    EXPECT_EQ(view->progress, 1);
    // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of binary data.
    EXPECT_TRUE(test::read_file(storage_.file("u1", "演示 片段.bin")) == content);
    EXPECT_FALSE(fs::exists(jobs_folder() / std::to_string(added.id)));
    EXPECT_TRUE(engine->jobs("u2").empty());
}

// A seed that holds only the first half of the file: a job from it stays mid-way.
class HalfSeed {
  public:
    static constexpr std::size_t kSize = 2u << 20;
    static std::string content() { return generated_bytes(0, kSize); }
    static std::string half() {
        std::string bytes = content();
        // The length stays at 2 MiB and only the bytes from 1 MiB on become zero. The pieces there
        // no longer match the torrent's hashes, so the seed cannot offer them and a download stops
        // short of the end.
        std::fill(bytes.begin() + kSize / 2, bytes.end(), '\0');
        return bytes;
    }
};

TEST_F(TorrentJobsTest, CancelRemovesThePartialDataOfTheUsersOwnJobOnly) {
    // The order matters: torrent from the full content, then the halved file, then the seed.
    // Halving first would give a torrent that the seed can serve completely, and the job could
    // finish before it is cancelled.
    auto torrent = seed_file("half.bin", HalfSeed::content());
    test::write_file(dir_ / "seed" / "half.bin", HalfSeed::half());
    auto seed = start_seed(torrent);
    ASSERT_TRUE(seed);
    auto engine = open_engine();
    const auto added = engine->add("u1", seed->magnet());
    ASSERT_NE(added.id, 0) << added.error;
    const fs::path partial = jobs_folder() / std::to_string(added.id) / "half.bin";
    // Waits until data is really on disk. Cancelling earlier would let the removal check below
    // pass with nothing to remove.
    ASSERT_TRUE(eventually([&] {
        const auto view = job(*engine, "u1", added.id);
        return view->record.state == JobState::kDownloading && view->record.done_bytes > 0 &&
               fs::exists(partial);
    }));

    // Another user's job and an id that does not exist get the same answer, so the reply does not
    // reveal that the job exists. Both calls must leave the job running for the cancel that
    // follows.
    EXPECT_EQ(engine->cancel("u2", added.id), "没有这个任务");
    EXPECT_EQ(engine->cancel("u1", added.id + 100), "没有这个任务");
    EXPECT_EQ(engine->cancel("u1", added.id), "");
    // The state changes within the cancel call itself, while the folder goes away later; that is
    // why the state is checked at once and the folder is waited for.
    EXPECT_TRUE(in_state(*engine, "u1", added.id, JobState::kCancelled));
    EXPECT_EQ(engine->cancel("u1", added.id), "这个任务已经结束，不能取消");
    EXPECT_TRUE(eventually([&] { return !fs::exists(jobs_folder() / std::to_string(added.id)); }));
    EXPECT_TRUE(storage_.adopted_sources().empty());
    // The link can be added again once the cancelled job is gone.
    EXPECT_TRUE(eventually([&] { return engine->add("u1", seed->magnet()).id != 0; }));
}

TEST_F(TorrentJobsTest, AJobInterruptedByARestartContinuesFromItsResumeData) {
    auto torrent = seed_file("resume.bin", HalfSeed::content());
    test::write_file(dir_ / "seed" / "resume.bin", HalfSeed::half());
    auto seed = start_seed(torrent);
    ASSERT_TRUE(seed);
    // Both are kept because the seed object is destroyed below, and the link names the address at
    // which the seed has to reappear.
    const int seed_port = seed->port();
    const std::string link = seed->magnet();
    std::int64_t id = 0;
    {
        // The end of this block destroys the engine in the middle of the download, which is the
        // interruption under test. Progress is required before that, or there would be nothing to
        // resume.
        auto engine = open_engine();
        const auto added = engine->add("u1", link);
        ASSERT_NE(added.id, 0) << added.error;
        id = added.id;
        ASSERT_TRUE(eventually([&] {
            const auto view = job(*engine, "u1", id);
            return view->record.state == JobState::kDownloading && view->record.done_bytes > 0;
        }));
    }
    // With no seed at all, the new engine knows the torrent and its pieces from the resume
    // data alone.
    seed.reset();
    auto engine = open_engine();
    // The seed is gone, so bytes counted as done here can only come from what the first engine
    // left behind. The job keeps its id across the restart.
    ASSERT_TRUE(eventually([&] {
        const auto view = job(*engine, "u1", id);
        return view->record.state == JobState::kDownloading && view->record.done_bytes > 0;
    }));
    // The count stays below 2 MiB because the second half was never on offer; it shows that the
    // job has not ended and still needs the seed.
    EXPECT_LT(job(*engine, "u1", id)->record.done_bytes, HalfSeed::kSize);

    // The full content must be in place before the seed starts, so that it has the missing second
    // half to give.
    test::write_file(dir_ / "seed" / "resume.bin", HalfSeed::content());
    seed = start_seed(torrent, seed_port);
    ASSERT_TRUE(seed);
    // The engine already failed to reach the link's peer and waits before it tries again; the
    // seed calls it instead.
    ASSERT_TRUE(eventually([&] { return engine->listen_port() != 0; }));
    // The engine's port is chosen by the system, so the call has to wait until listen_port() is no
    // longer 0.
    seed->handle().connect_peer(
        lt::tcp::endpoint(lt::make_address("127.0.0.1"),
                          static_cast<unsigned short>(engine->listen_port())));
    ASSERT_TRUE(eventually([&] { return settled(*engine, "u1", id); }));
    ASSERT_EQ(job(*engine, "u1", id)->record.state, JobState::kFinished)
        << job(*engine, "u1", id)->record.error;
    EXPECT_TRUE(test::read_file(storage_.file("u1", "resume.bin")) == HalfSeed::content());
}

// A link to a torrent nobody seeds: its job waits for metadata.
std::string unseeded_link(char digit) {
    // Forty equal hex digits form a well-formed info-hash, so each digit gives a different link
    // that passes the syntax check. The peer address gives the engine somewhere to ask, and the
    // metadata never comes.
    return "magnet:?xt=urn:btih:" + std::string(40, digit) + "&x.pe=127.0.0.1:9";
}

TEST_F(TorrentJobsTest, LinksAndLimitsAreRefusedWithTheirReasons) {
    auto engine = open_engine({.max_jobs = 2, .max_jobs_per_user = 1, .quota_bytes = 1000});
    // The extra bytes equal the quota, so this user is refused when adding, before anything about
    // the torrent's size is known.
    storage_.set_extra("full", 1000);
    struct Case {
        const char* user;
        std::string text;
        std::string error;  // a part of the message; empty: accepted
    };
    // The rows run in order and build on each other. Link 1 of user a takes the first of two
    // places; the repeat is reported as a duplicate although a is also at the limit of one, so
    // duplicates are checked first. Then b takes the second place with link 2, and c finds the
    // service full.
    const Case cases[] = {
        {"a", "hello", "不是有效的磁力链接"},
        {"a", "magnet:?dn=only-a-name", "不是有效的磁力链接"},
        {"a", "magnet:?xt=urn:btih:123", "不是有效的磁力链接"},
        {"a", unseeded_link('8') + "&dn=" + std::string(20000, 'x'), "不是有效的磁力链接"},
        {"full", unseeded_link('9'), "存储空间已满"},
        {"a", unseeded_link('1'), ""},
        {"a", unseeded_link('1'), "这个链接已在任务列表中"},
        {"b", unseeded_link('1'), "其他用户正在下载这个链接"},
        {"a", unseeded_link('2'), "你同时进行的任务已达上限（1 个）"},
        {"b", unseeded_link('2'), ""},
        {"c", unseeded_link('3'), "服务同时进行的任务已达上限（2 个）"},
    };
    std::int64_t first = 0;
    for (const Case& c : cases) {
        const auto added = engine->add(c.user, c.text);
        if (c.error.empty()) {
            EXPECT_NE(added.id, 0) << c.text << ": " << added.error;
            // The first accepted row belongs to user a, which is why the job is looked up and
            // cancelled under that name below.
            if (first == 0) first = added.id;
        } else {
            EXPECT_EQ(added.id, 0) << c.text;
            EXPECT_NE(added.error.find(c.error), std::string::npos)
                << c.text << ": " << added.error;
        }
    }
    const auto waiting = job(*engine, "a", first);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->record.state, JobState::kMetadata);
    EXPECT_EQ(job_state_text(waiting->record.state), "获取元数据");
    // A cancelled job frees its place.
    EXPECT_EQ(engine->cancel("a", first), "");
    // The very link that was refused for lack of a place is accepted right after the cancel,
    // without waiting: a place is free as soon as the job has ended.
    EXPECT_NE(engine->add("c", unseeded_link('3')).id, 0);
}

TEST_F(TorrentJobsTest, ATorrentLargerThanTheFreeStorageStopsAtItsMetadata) {
    auto seed = start_seed(seed_file("big.bin", generated_bytes(0, 1u << 20)));
    ASSERT_TRUE(seed);
    auto engine = open_engine({.quota_bytes = 1u << 20});
    // The file needs 1048576 bytes, exactly the quota, and these 1000 leave 1047576 free. The link
    // is still accepted, because its size is unknown until the metadata arrives.
    storage_.set_extra("u1", 1000);
    const auto added = engine->add("u1", seed->magnet());
    ASSERT_NE(added.id, 0) << added.error;
    ASSERT_TRUE(eventually([&] { return in_state(*engine, "u1", added.id, JobState::kFailed); }));
    EXPECT_NE(job(*engine, "u1", added.id)->record.error.find("存储空间不足"), std::string::npos)
        << job(*engine, "u1", added.id)->record.error;
    EXPECT_TRUE(eventually([&] { return !fs::exists(jobs_folder() / std::to_string(added.id)); }));
    // The job was stopped before any file was offered to the user's storage.
    EXPECT_TRUE(storage_.adopted_sources().empty());
}

// A torrent whose file paths try to leave the folder they are saved in, and a symbolic link
// that points out of it.
std::vector<char> hostile_torrent(const std::vector<std::pair<std::vector<std::string>, std::string>>& files) {
    constexpr int kPieceLength = 16 * 1024;
    std::string all;
    lt::entry::list_type list;
    const auto components = [](const std::vector<std::string>& path) {
        lt::entry::list_type list;
        for (const std::string& component : path) list.emplace_back(component);
        return list;
    };
    for (const auto& [path, content] : files) {
        lt::entry file;
        file["length"] = static_cast<std::int64_t>(content.size());
        file["path"] = components(path);
        list.push_back(file);
        all += content;
    }
    // A symbolic link to a file outside.
    lt::entry link;
    // A length of zero means that the link adds nothing to the hashed bytes, so the piece hashes
    // cover the regular files alone.
    link["length"] = 0;
    link["attr"] = "l";
    link["path"] = components({"passwd-link"});
    link["symlink path"] = components({"..", "..", "..", "..", "etc", "passwd"});
    list.push_back(link);
    std::string pieces;
    // Pieces run across file borders: the hashes cover the files joined in list order. Files of
    // 20000, 30000 and 1000 bytes make 51000, which is three full pieces of 16384 and a last one
    // of 1848. Each piece adds 20 raw bytes, so the string is 80 long.
    for (std::size_t at = 0; at < all.size(); at += kPieceLength) {
        const std::string piece = all.substr(at, kPieceLength);
        const lt::sha1_hash hash =
            lt::hasher(piece.data(), static_cast<int>(piece.size())).final();
        pieces.append(hash.data(), hash.size());
    }
    lt::entry torrent;
    // The torrent's name is the top folder of its files, so it too tries to climb out.
    torrent["info"]["name"] = "../..";
    torrent["info"]["piece length"] = kPieceLength;
    torrent["info"]["pieces"] = pieces;
    torrent["info"]["files"] = list;
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), torrent);
    return bytes;
}

TEST_F(TorrentJobsTest, HostileFilePathsStayInsideTheJobsFolder) {
    const std::string a = generated_bytes(0, 20000);
    const std::string b = generated_bytes(50000, 30000);
    const std::string c = generated_bytes(90000, 1000);
    std::string error;
    // Two of the paths end in escaped.bin, so flattening them into one folder also has to tell
    // them apart.
    const auto torrent = parse_torrent(hostile_torrent({{{"..", "..", "escaped.bin"}, a},
                                                        {{"/tmp", "absolute.bin"}, b},
                                                        {{"sub", "..", "escaped.bin"}, c}}),
                                       error);
    ASSERT_TRUE(torrent) << error;
    // The seed keeps the files where libtorrent's own sanitised paths say.
    const lt::file_storage& layout = torrent->files();
    const std::string contents[] = {a, b, c};
    for (const lt::file_index_t i : layout.file_range()) {
        // Skipping the link also keeps the index inside contents, which has an entry for each of
        // the three regular files only.
        if (layout.file_flags(i) & lt::file_storage::flag_symlink) continue;
        const fs::path path = layout.file_path(i, (dir_ / "seed").string());
        // A search backwards from position 0 can match only at the start, so this is a prefix
        // test. It stops the test before it would itself write outside seed/.
        ASSERT_EQ(fs::absolute(path).lexically_normal().string().rfind((dir_ / "seed").string(), 0),
                  0u)
            << path;
        fs::create_directories(path.parent_path());
        test::write_file(path, contents[static_cast<int>(i)]);
    }
    auto seed = start_seed(torrent);
    ASSERT_TRUE(seed);
    // Seeding means that the written files match the hashes, so the test put every file where the
    // torrent expects it.
    ASSERT_TRUE(eventually([&] { return seed->seeding(); }));

    auto engine = open_engine();
    const std::int64_t id = finished_job(*engine, "u1", seed->magnet());
    ASSERT_NE(id, 0);

    const fs::path job_folder = fs::absolute(jobs_folder() / std::to_string(id));
    const auto sources = storage_.adopted_sources();
    // Three, not four: the symbolic link is never handed to the storage.
    ASSERT_EQ(sources.size(), 3u);
    for (const fs::path& source : sources) {
        // The slash at the end matters: without it the folder of job 1 would also match paths
        // below that of job 10.
        EXPECT_EQ(fs::absolute(source).lexically_normal().string().rfind(job_folder.string() + "/", 0),
                  0u)
            << source;
    }
    EXPECT_FALSE(fs::exists(dir_ / "escaped.bin"));
    EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escaped.bin"));
    EXPECT_FALSE(fs::exists("/tmp/absolute.bin"));
    // Flattened into the user's folder under unique single names, every byte as seeded.
    std::vector<std::string> stored;
    std::string bytes;
    for (const auto& entry : fs::directory_iterator(dir_ / "users" / "u1")) {
        // symlink_status looks at the entry itself, so a link to a regular file would fail here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry.path()))) << entry.path();
        stored.push_back(entry.path().filename().string());
        bytes += test::read_file(entry.path());
    }
    EXPECT_EQ(stored.size(), 3u);
    // The order of a directory listing is unspecified, so only the total is compared: 51000 bytes.
    EXPECT_EQ(bytes.size(), a.size() + b.size() + c.size());
}

// Files of one name from many folders of a torrent become as many files under distinct names
// in the user's storage, empty ones included, each with its own bytes.
TEST_F(TorrentJobsTest, ManyFilesOfOneNameAreStoredUnderDistinctNames) {
    constexpr int kCount = 1500;
    auto seed = start_seed(written_torrent(dir_ / "seed", "many", same_named_files(kCount)));
    ASSERT_TRUE(seed);
    auto engine = open_engine();
    const std::int64_t id = finished_job(*engine, "u1", seed->magnet());
    ASSERT_NE(id, 0);

    std::set<std::string> contents;
    std::size_t stored = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "users" / "u1")) {
        ++stored;
        const std::string content = test::read_file(entry.path());
        if (!content.empty()) {
            // Each non-empty file holds its own number, so a failed insert means that one file's
            // bytes were stored twice.
            EXPECT_TRUE(contents.insert(content).second) << content;
        }
    }
    EXPECT_EQ(stored, static_cast<std::size_t>(kCount));
    // Indices divisible by 3 give empty files: (1500 + 2) / 3 is 500, which leaves 1000 different
    // contents.
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(kCount - (kCount + 2) / 3));
    EXPECT_TRUE(fs::exists(storage_.file("u1", "same.txt")));
    // The first file keeps the plain name and the others count from 2, so the last of 1500 names
    // carries 1500.
    EXPECT_TRUE(fs::exists(storage_.file("u1", "same (1500).txt")));
    EXPECT_TRUE(eventually([&] { return !fs::exists(jobs_folder() / std::to_string(id)); }));
}

// At its metadata a torrent is measured: more files than the limit, or files that do not
// fit the quota when each counts at least the smallest charge, stop the job with a message.
TEST_F(TorrentJobsTest, TooManyFilesOrTooManySmallOnesStopAtTheMetadata) {
    struct Case {
        const char* what;
        int files;
        JobLimits limits;
        std::string error;  // a part of the message; empty: finished
    };
    // Both limits are inclusive: 5 files pass a limit of 5, and six smallest charges pass a quota
    // of exactly that. The six files hold only 4 bytes together, so one byte less of quota fails
    // because of the charges, not the sizes.
    const Case cases[] = {
        {"at the file limit", 5, {.max_files = 5}, ""},
        {"over the file limit", 6, {.max_files = 5}, "种子里的文件太多：共 6 个，最多 5 个"},
        {"small files within the quota", 6, {.quota_bytes = 6 * kSmallestFileCharge}, ""},
        {"small files over the quota",
         6,
         {.quota_bytes = 6 * kSmallestFileCharge - 1},
         "存储空间不足"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Database and storage are shared by all rows, so each has its own user and torrent name;
        // otherwise files of an earlier row would count against the quota of a later one.
        const std::string user = "u" + std::to_string(++n);
        const std::string name = "case" + std::to_string(n);
        auto seed = start_seed(written_torrent(dir_ / "seed", name, same_named_files(c.files)));
        ASSERT_TRUE(seed) << c.what;
        auto engine = open_engine(c.limits);
        const auto added = engine->add(user, seed->magnet());
        ASSERT_NE(added.id, 0) << c.what << ": " << added.error;
        ASSERT_TRUE(eventually([&] { return settled(*engine, user, added.id); })) << c.what;
        const JobRecord record = job(*engine, user, added.id)->record;
        if (c.error.empty()) {
            EXPECT_EQ(record.state, JobState::kFinished) << c.what << ": " << record.error;
        } else {
            EXPECT_EQ(record.state, JobState::kFailed) << c.what;
            EXPECT_NE(record.error.find(c.error), std::string::npos)
                << c.what << ": " << record.error;
            // The adopting hook creates the user's folder first of all, so its absence shows that
            // the hook was never called.
            EXPECT_FALSE(fs::exists(dir_ / "users" / user)) << c.what;
        }
        EXPECT_TRUE(eventually([&] {
            return !fs::exists(jobs_folder() / std::to_string(added.id));
        })) << c.what;
    }
}

// Links nobody answers: past the time-out their jobs end and their places are free again.
TEST_F(TorrentJobsTest, DeadLinksTimeOutAndFreeTheirPlaces) {
    auto engine = open_engine({.max_jobs = 2, .metadata_timeout = std::chrono::seconds(1)});
    const auto first = engine->add("a", unseeded_link('4'));
    const auto second = engine->add("b", unseeded_link('5'));
    ASSERT_NE(first.id, 0) << first.error;
    ASSERT_NE(second.id, 0) << second.error;
    // Both places must be seen taken first, or the success of user c at the end would prove
    // nothing.
    EXPECT_NE(engine->add("c", unseeded_link('6')).error.find("服务同时进行的任务已达上限"),
              std::string::npos);
    for (const auto& [who, which] : {std::pair{"a", first.id}, std::pair{"b", second.id}}) {
        const std::string user = who;
        const std::int64_t id = which;
        ASSERT_TRUE(eventually([&] { return settled(*engine, user, id); })) << user;
        const JobRecord record = job(*engine, user, id)->record;
        EXPECT_EQ(record.state, JobState::kFailed) << user;
        EXPECT_EQ(record.error, "获取元数据超时") << user;
    }
    // The ended state alone frees the place, so this add needs no wait, unlike the one below.
    EXPECT_NE(engine->add("c", unseeded_link('6')).id, 0);
    // The same link again, once its ended job has left the session.
    EXPECT_TRUE(eventually([&] { return engine->add("a", unseeded_link('4')).id != 0; }));
}

}  // namespace
}  // namespace zemlo::service
