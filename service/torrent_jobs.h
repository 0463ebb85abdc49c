// The service's magnet engine: one libtorrent session that fetches, for each job a user adds
// with a magnet link, the torrent's metadata and files into a folder of the job's own
// (<folder>/<job id>/), hands every finished file to the user's storage, and removes the
// folder. Jobs and their resume data live in the database (job_store.h), so unfinished jobs
// continue after a restart.
//
// The session's alerts are taken by a thread of the engine's own, which also polls the
// jobs' status once a second and saves resume data every 30 seconds and at stop().
//
// A torrent's file paths come from peers: libtorrent sanitises them, and the engine also
// refuses a torrent whose file would land outside the job's folder. A torrent of more than
// JobLimits::max_files files, or whose files (each charged at least kSmallestFileCharge)
// do not fit the user's quota, stops at its metadata; a job that gets no metadata within
// JobLimits::metadata_timeout fails with "获取元数据超时".
//
// Lock discipline: mutex_ guards the live jobs and is held only for short steps. Storing a
// finished torrent's files and removing job folders (work that grows with the number of
// files) run on the alert thread without it, so add, jobs and cancel of other users never
// wait for them.
//
// Thread-safe: add, jobs and cancel may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <libtorrent/fwd.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "service/job_store.h"
#include "service/storage_rules.h"

namespace zemlo::service {

struct TorrentNetwork {
    // libtorrent's listen_interfaces, e.g. "0.0.0.0:6881,[::]:6881"; port 0 takes a free one.
    std::string listen_interfaces = "0.0.0.0:6881,[::]:6881";
    // Peers on 127.0.0.1 only (tests and the demo): DHT, local peer discovery, UPnP and
    // NAT-PMP off, outgoing connections from 127.0.0.1, an IP filter that blocks every other
    // address, and the trackers and web seeds of a link dropped, so the only peers are those
    // the link names (x.pe=127.0.0.1:PORT). Otherwise DHT, local peer discovery, UPnP and
    // NAT-PMP are on, as a user expects of a BitTorrent program.
    bool loopback_only = false;
};

// The session settings for `network`, with the alerts the engine needs.
lt::settings_pack torrent_session_settings(const TorrentNetwork& network);
// Applies the parts of `network` that are not settings (the loopback IP filter).
void apply_torrent_network(lt::session& session, const TorrentNetwork& network);

// The first magnet link in `text` (a link can arrive inside a command line): from
// "magnet:?" to the first blank or quote.
std::optional<std::string> magnet_link_in(std::string_view text);

struct JobLimits {
    std::size_t max_jobs = 8;           // unfinished jobs of all users together
    std::size_t max_jobs_per_user = 3;  // unfinished jobs of one user
    // A user's storage, finished and reserved files, each counted as quota_charge() says.
    std::uint64_t quota_bytes = 10ull << 30;
    // A torrent of more files is refused once its metadata is known.
    std::size_t max_files = 10000;
    // A job still without metadata this long after it started (or the engine restarted)
    // fails, freeing its place.
    std::chrono::seconds metadata_timeout{600};
};

// Where finished files go; the service's per-user storage provides these.
struct JobStorage {
    // Moves the finished files into `user_id`'s storage under their names (single path
    // components, unique among them); an error text when it could not take them all, nullopt
    // when it did. Called on the engine's thread without its lock, so it may take its time.
    std::function<std::optional<std::string>(const std::string& user_id,
                                             const std::vector<IncomingFile>& files)>
        adopt;
    // The quota the user's storage takes now.
    std::function<std::uint64_t(const std::string& user_id)> used_bytes;
};

// A job as the start page shows it.
struct JobView {
    JobRecord record;
    double progress = 0;            // 0..1
    std::int64_t download_rate = 0; // bytes per second
    int peers = 0;
};

class TorrentJobs {
  public:
    struct Opened {
        std::unique_ptr<TorrentJobs> jobs;
        std::string error;  // why the engine could not start, when jobs is null
    };
    // Starts the session on `network`, with in-progress data under `folder` (created), and
    // re-adds the database's unfinished jobs. `db` must outlive the engine.
    static Opened open(Database& db, const std::filesystem::path& folder, JobLimits limits,
                       TorrentNetwork network, JobStorage storage);
    ~TorrentJobs();
    TorrentJobs(const TorrentJobs&) = delete;
    TorrentJobs& operator=(const TorrentJobs&) = delete;

    struct Added {
        std::int64_t id = 0;  // 0 when refused
        std::string error;    // why, for the user
    };
    // A job for the magnet link in `text` (see magnet_link_in), which must name a btih.
    Added add(const std::string& user_id, std::string_view text);
    // The user's jobs, newest first.
    std::vector<JobView> jobs(const std::string& user_id) const;
    // Cancels the user's unfinished job `id` and removes its partial data; an error text for
    // the user, or "" when cancelled.
    std::string cancel(const std::string& user_id, std::int64_t id);

    // Saves every unfinished job's resume data and ends the alert thread; the jobs stay
    // unfinished in the database. Called by the destructor too.
    void stop();

    // The port the session listens on (0 when it does not).
    int listen_port() const;

  private:
    enum class Removal { kNone, kFinish, kCancel, kFail };
    struct Live {
        JobRecord record;
        lt::torrent_handle handle;
        std::shared_ptr<const lt::torrent_info> torrent;  // set when the job finished
        std::int64_t download_rate = 0;
        int peers = 0;
        Removal removal = Removal::kNone;
        bool has_storage = false;  // whether libtorrent deletes files at removal
        bool removed = false;      // torrent_removed_alert seen
        bool flushing = false;     // finished: its written data is being flushed to its files
        bool adopting = false;     // finished and removed: its files are being stored
        std::chrono::steady_clock::time_point removed_at{};
        std::chrono::steady_clock::time_point started{};  // added to this session
        std::uint64_t charged_bytes = 0;  // the quota its files take, once the metadata is known
    };

    TorrentJobs(Database& db, std::filesystem::path folder, JobLimits limits,
                TorrentNetwork network, JobStorage storage);
    std::filesystem::path job_folder(std::int64_t id) const;
    // Adds `params` for job `id` to the session; an error text or "".
    std::string start_torrent(std::int64_t id, lt::add_torrent_params params);
    void restore();
    void run();
    void handle_alert(lt::alert* alert);
    void tick();
    void save_resume_data(bool only_if_modified);
    Live* live_by_hash(const std::string& hash);

    // With mutex_ held:
    void on_metadata(Live& job);
    void finish(Live& job);
    void fail(Live& job, const std::string& error);
    // Removes a finished job's torrent from the session once its data is on disk.
    void remove_flushed(Live& job);
    // Ends a removed job: a finished one is queued for adopt_finished(), any other is
    // forgotten and its folder queued for removal.
    void finalize(std::int64_t id);
    std::uint64_t reserved_bytes(const std::string& user_id, std::int64_t except) const;

    // On the alert thread, without mutex_ (a torrent of many files takes a while, and no
    // other user's request may wait for it): stores the queued finished jobs' files, ends
    // those jobs, and removes the queued folders.
    void adopt_finished();
    std::optional<std::string> adopt_files(const JobRecord& record,
                                           const lt::torrent_info& torrent) const;

    JobStore store_;
    const std::filesystem::path folder_;
    const JobLimits limits_;
    const TorrentNetwork network_;
    const JobStorage storage_;
    std::unique_ptr<lt::session> session_;

    // Guards live_, to_adopt_, to_remove_ and the store writes of live jobs (those of a job
    // being adopted are adopt_finished()'s alone).
    mutable std::mutex mutex_;
    std::map<std::int64_t, Live> live_;
    std::vector<std::int64_t> to_adopt_;            // finished jobs for adopt_finished()
    std::vector<std::filesystem::path> to_remove_;  // folders of ended jobs
    int pending_saves_ = 0;                         // only touched by the alert thread

    std::atomic<bool> stopping_{false};
    std::mutex stop_mutex_;
    std::thread thread_;
};

}  // namespace zemlo::service
