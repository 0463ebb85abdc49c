/*
 * Runs magnet downloads on a libtorrent session and hands the finished files to the users'
 * storage. add() stores a job and starts its torrent; from then on the engine thread in run()
 * moves it along by alerts and a regular tick. on_metadata() checks file count, paths and quota;
 * finish(), fail() or cancel() begins the removal, and finalize() queues what is left for
 * adopt_finished(). A job stays in live_ until its removal is done. mutex_ guards live_, and
 * helpers such as on_metadata(), fail(), finish() and finalize() expect their caller to hold it.
 */
#include "service/torrent_jobs.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include "platform/os/byte_encoding.h"
#include "platform/os/number_text.h"
#include "platform/os/utf8_text.h"
#include "service/safe_file_name.h"

namespace zemlo::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kTick = 1s;
constexpr auto kSaveEvery = 30s;
// How long a removed torrent's files may take to be deleted before the engine removes the
// job's folder itself (libtorrent reports no deletion for a torrent without files yet).
constexpr auto kDeleteWait = 5s;
constexpr auto kStopSaveLimit = 15s;
// A longer magnet link is refused rather than stored.
constexpr std::size_t kMaxLinkBytes = 16 * 1024;

// Jobs are matched by comparing this text with record.info_hash, so a hash taken from an alert has
// to come through here to get the same lower-case form.
std::string hash_text(const lt::sha1_hash& hash) {
    std::string hex = os::bytes_to_hex(std::string_view(hash.data(), hash.size()));
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// Whether `path` names something inside the folder `base` (absolute and normal already);
// `path` is made absolute and normal first.
bool inside_normal(const fs::path& base, const fs::path& path) {
    // The check works on the text of the paths and follows no links. With the base /d/7, the path
    // /d/7/../8/a becomes /d/8/a, which is "../8/a" relative to the base and is refused. The base
    // itself gives "." and is refused too, since it is no file inside the folder.
    const fs::path full = fs::absolute(path).lexically_normal();
    const fs::path relative = full.lexically_relative(base);
    return !relative.empty() && *relative.begin() != ".." && relative.is_relative() &&
           relative != ".";
}

std::string size_text(std::uint64_t bytes) {
    return os::size_text(static_cast<std::int64_t>(bytes));
}

// A torrent's files as the user's storage would take them: how many (padding is no file of
// the user's) and the quota they take (a symbolic link is never stored).
struct FileTally {
    std::size_t files = 0;
    std::uint64_t charge = 0;
};

FileTally tally(const lt::file_storage& files) {
    FileTally out;
    for (const lt::file_index_t i : files.file_range()) {
        if (files.pad_file_at(i)) continue;
        ++out.files;
        // A link counts towards the number of files but costs no quota, in line with
        // adopt_files(), which skips it. Two plain files of 10 and 5000 bytes are charged 4096 +
        // 5000 = 9096.
        if (!(files.file_flags(i) & lt::file_storage::flag_symlink)) {
            out.charge += quota_charge(static_cast<std::uint64_t>(files.file_size(i)));
        }
    }
    return out;
}

}  // namespace

lt::settings_pack torrent_session_settings(const TorrentNetwork& network) {
    lt::settings_pack settings;
    // In loopback mode the ways of finding peers beyond this machine (DHT, local discovery) and of
    // opening router ports (UPnP, NAT-PMP) are turned off together.
    const bool open = !network.loopback_only;
    settings.set_str(lt::settings_pack::listen_interfaces, network.listen_interfaces);
    settings.set_bool(lt::settings_pack::enable_dht, open);
    settings.set_bool(lt::settings_pack::enable_lsd, open);
    settings.set_bool(lt::settings_pack::enable_upnp, open);
    settings.set_bool(lt::settings_pack::enable_natpmp, open);
    if (!open) {
        settings.set_str(lt::settings_pack::outgoing_interfaces, "127.0.0.1");
        settings.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
        // Every peer shares the address 127.0.0.1.
        settings.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
        settings.set_bool(lt::settings_pack::enable_incoming_utp, false);
        settings.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    }
    // handle_alert() depends on these categories. Without the storage category, for example, no
    // resume data, cache flush or file deletion would be reported, so nothing would be saved and
    // removals would have to wait for their time limits.
    settings.set_int(lt::settings_pack::alert_mask, static_cast<int>(static_cast<std::uint32_t>(
                                                        lt::alert_category::status |
                                                        lt::alert_category::storage |
                                                        lt::alert_category::error)));
    return settings;
}

void apply_torrent_network(lt::session& session, const TorrentNetwork& network) {
    if (!network.loopback_only) return;
    // Where ranges overlap, the rule added later wins. Each address family is therefore blocked as
    // a whole first and its loopback range opened after that; in the opposite order loopback would
    // be blocked as well.
    lt::ip_filter filter;
    filter.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"),
                    lt::ip_filter::blocked);
    filter.add_rule(lt::make_address("127.0.0.0"), lt::make_address("127.255.255.255"), 0);
    filter.add_rule(lt::make_address("::"),
                    lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                    lt::ip_filter::blocked);
    filter.add_rule(lt::make_address("::1"), lt::make_address("::1"), 0);
    session.set_ip_filter(std::move(filter));
}

std::optional<std::string> magnet_link_in(std::string_view text) {
    const std::size_t start = text.find("magnet:?");
    if (start == std::string_view::npos) return std::nullopt;
    // The link ends at the first blank or quote, so text copied with its surroundings still works:
    // `href="magnet:?xt=1">` gives `magnet:?xt=1`. With no such character the rest of the text is
    // taken.
    const std::size_t end = text.find_first_of(" \t\r\n\"'", start);
    return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

TorrentJobs::Opened TorrentJobs::open(Database& db, const fs::path& folder, JobLimits limits,
                                      TorrentNetwork network, JobStorage storage) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return {nullptr, "cannot create " + folder.string() + ": " + ec.message()};
    std::unique_ptr<TorrentJobs> jobs(
        new TorrentJobs(db, folder, limits, std::move(network), std::move(storage)));
    // From here on an early return destroys the new object, whose destructor calls stop(). That
    // works without a running engine, because the thread is not joinable yet.
    if (!jobs->store_.error().empty()) return {nullptr, "job table: " + jobs->store_.error()};
    try {
        jobs->session_ = std::make_unique<lt::session>(
            lt::session_params(torrent_session_settings(jobs->network_)));
        apply_torrent_network(*jobs->session_, jobs->network_);
    } catch (const std::exception& e) {
        return {nullptr, std::string("BitTorrent session: ") + e.what()};
    }
    // The unfinished jobs go in before the thread starts, so the engine's first alerts already
    // find them in live_. The thread keeps a plain pointer: moving the unique_ptr does not move
    // the object, and the destructor joins the thread before the members go away.
    jobs->restore();
    jobs->thread_ = std::thread([raw = jobs.get()] { raw->run(); });
    return {std::move(jobs), {}};
}

TorrentJobs::TorrentJobs(Database& db, fs::path folder, JobLimits limits, TorrentNetwork network,
                         JobStorage storage)
    : store_(db),
      folder_(std::move(folder)),
      limits_(limits),
      network_(std::move(network)),
      storage_(std::move(storage)) {}

TorrentJobs::~TorrentJobs() { stop(); }

void TorrentJobs::stop() {
    // A second caller waits here until the first has joined the thread, then finds nothing left to
    // join. This has to be a different mutex from mutex_: the engine takes mutex_ on its way out,
    // so joining while holding that one would deadlock.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

int TorrentJobs::listen_port() const { return session_ ? session_->listen_port() : 0; }

fs::path TorrentJobs::job_folder(std::int64_t id) const { return folder_ / std::to_string(id); }

// Creates the job's folder and adds the torrent to the session; returns an empty string or the
// reason for the user. On success live_ has an entry with the handle and start time but no record
// yet. The caller must fill that in before letting go of mutex_, or other methods would see a job
// without a user or hash.
std::string TorrentJobs::start_torrent(std::int64_t id, lt::add_torrent_params params) {
    std::error_code fs_error;
    fs::create_directories(job_folder(id), fs_error);
    if (fs_error) return "无法创建任务的文件夹";
    // Set for restored jobs too, so a save path kept in old resume data does not count and the
    // files are always looked for under the present folder_.
    params.save_path = job_folder(id).string();
    // Settings and the IP filter do not remove what the link itself names, so its trackers, web
    // seeds and DHT nodes are dropped here.
    if (network_.loopback_only) {
        params.trackers.clear();
        params.tracker_tiers.clear();
        params.url_seeds.clear();
        params.dht_nodes.clear();
    }
    // Without these two flags the torrent starts at once and libtorrent's queueing does not pause
    // it. duplicate_is_error makes a torrent that is already in the session an error; otherwise
    // two jobs would share one handle and one download.
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    params.flags |= lt::torrent_flags::duplicate_is_error;
    lt::error_code ec;
    lt::torrent_handle handle = session_->add_torrent(std::move(params), ec);
    if (ec) return "无法开始下载：" + ec.message();
    Live& job = live_[id];
    job.handle = handle;
    job.started = std::chrono::steady_clock::now();
    return {};
}

void TorrentJobs::restore() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (JobRecord& record : store_.unfinished()) {
        lt::error_code ec;
        lt::add_torrent_params from_link = lt::parse_magnet_uri(record.link, ec);
        if (ec) {
            store_.set_state(record.id, JobState::kFailed, "任务无法恢复：链接无效");
            continue;
        }
        lt::add_torrent_params params = from_link;
        const std::string resume = store_.resume_data(record.id);
        if (!resume.empty()) {
            lt::error_code resume_error;
            lt::add_torrent_params resumed = lt::read_resume_data(
                lt::span<const char>(resume.data(), static_cast<std::ptrdiff_t>(resume.size())),
                resume_error);
            // Resume data counts only when it can be read and belongs to the same torrent as the
            // link. Otherwise the job starts again from the link alone, and libtorrent has to
            // fetch the metadata anew.
            if (!resume_error && resumed.info_hashes == from_link.info_hashes) {
                params = std::move(resumed);
                // The peers the link names, in case the saved ones are gone.
                params.peers.insert(params.peers.end(), from_link.peers.begin(),
                                    from_link.peers.end());
            }
        }
        const std::int64_t id = record.id;
        const std::string error = start_torrent(id, std::move(params));
        if (!error.empty()) {
            store_.set_state(id, JobState::kFailed, error);
            continue;
        }
        // Known again once libtorrent has checked the resume data against the files.
        record.done_bytes = 0;
        live_[id].record = std::move(record);
    }
}

TorrentJobs::Added TorrentJobs::add(const std::string& user_id, std::string_view text) {
    const auto link = magnet_link_in(text);
    const std::string invalid = "不是有效的磁力链接：需要 magnet:?xt=urn:btih:… 形式的链接";
    if (!link || link->size() > kMaxLinkBytes) return {0, invalid};
    lt::error_code ec;
    lt::add_torrent_params params = lt::parse_magnet_uri(*link, ec);
    // Jobs are told apart by their v1 hash throughout, so a link with just a v2 hash has nothing
    // to be matched by.
    if (ec || !params.info_hashes.has_v1()) return {0, invalid};
    const std::string hash = hash_text(params.info_hashes.v1);

    // Held from the search for duplicates until the new job is in live_. Two calls at the same
    // time therefore cannot both take the last free place or add the same link twice.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return {0, "服务正在停止，请稍后再试"};
    std::size_t all = 0;
    std::size_t own = 0;
    for (const auto& [id, job] : live_) {
        if (job.record.info_hash == hash) {
            if (job.record.user_id != user_id) return {0, "其他用户正在下载这个链接，请稍后再试"};
            if (job.removal != Removal::kNone) return {0, "这个链接的上一个任务正在结束，请稍后再试"};
            return {0, "这个链接已在任务列表中"};
        }
        // A job on its way out no longer takes a place, though its link stays blocked by the hash
        // check above until the entry is gone.
        if (job.removal != Removal::kNone) continue;
        ++all;
        if (job.record.user_id == user_id) ++own;
    }
    if (own >= limits_.max_jobs_per_user) {
        return {0, "你同时进行的任务已达上限（" + std::to_string(limits_.max_jobs_per_user) +
                       " 个），请等任务完成或取消一个后再添加"};
    }
    if (all >= limits_.max_jobs) {
        return {0, "服务同时进行的任务已达上限（" + std::to_string(limits_.max_jobs) +
                       " 个），请稍后再试"};
    }
    // Running downloads count as if already stored. The size of the new torrent is unknown at this
    // point, so this refuses only a user with nothing left; on_metadata() checks the real size.
    // The 0 stands for no job, so none is left out.
    const std::uint64_t used = storage_.used_bytes(user_id) + reserved_bytes(user_id, 0);
    if (used >= limits_.quota_bytes) {
        return {0, "存储空间已满（已用 " + size_text(used) + "，共 " +
                       size_text(limits_.quota_bytes) + "），不能添加新任务"};
    }
    const std::string name = params.name.empty() ? hash : os::to_valid_utf8(params.name);
    const auto id = store_.insert(user_id, *link, hash, name, std::time(nullptr));
    if (!id) return {0, "任务无法保存，请稍后再试"};
    const std::string error = start_torrent(*id, std::move(params));
    if (!error.empty()) {
        store_.set_state(*id, JobState::kFailed, error);
        std::error_code ignored;
        fs::remove_all(job_folder(*id), ignored);
        return {0, error};
    }
    // Read back from the table so that the live record starts out the same as the stored row.
    if (auto record = store_.find(*id)) live_[*id].record = std::move(*record);
    return {*id, {}};
}

std::vector<JobView> TorrentJobs::jobs(const std::string& user_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<JobView> views;
    for (JobRecord& record : store_.of_user(user_id)) {
        JobView view;
        const auto found = live_.find(record.id);
        // The row's progress is written only now and then, so a running job shows the live figures
        // instead. Once removal has begun the row is what counts: a cancelled job shows its final
        // state at once, and a completed download keeps its stored state until its files are
        // adopted.
        if (found != live_.end() && found->second.removal == Removal::kNone) {
            const Live& job = found->second;
            record.state = job.record.state;
            record.name = job.record.name;
            record.total_bytes = job.record.total_bytes;
            record.done_bytes = job.record.done_bytes;
            view.download_rate = job.download_rate;
            view.peers = job.peers;
        }
        // Adoption may have counted sizes differently from the download, so a finished job is 1 by
        // its state. Otherwise 250 of 1000 bytes give 0.25, and an unknown total is left out to
        // avoid dividing by zero.
        if (record.state == JobState::kFinished) {
            view.progress = 1;
        } else if (record.total_bytes > 0) {
            view.progress = static_cast<double>(record.done_bytes) /
                            static_cast<double>(record.total_bytes);
        }
        view.record = std::move(record);
        views.push_back(std::move(view));
    }
    return views;
}

std::string TorrentJobs::cancel(const std::string& user_id, std::int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = live_.find(id);
    if (found == live_.end() || found->second.record.user_id != user_id) {
        const auto record = store_.find(id);
        // Only the owner learns that the job existed; for anybody else the answer is the same as
        // for an unknown id.
        if (record && record->user_id == user_id) return "这个任务已经结束，不能取消";
        return "没有这个任务";
    }
    Live& job = found->second;
    if (job.removal != Removal::kNone) return "这个任务已经结束，不能取消";
    job.removal = Removal::kCancel;
    // Has to be asked before the torrent is removed, while the handle still answers. It tells
    // handle_alert() whether to wait for word of the deleted files or to end the job as soon as
    // the torrent is out of the session.
    job.has_storage = job.handle.status({}).has_metadata;
    job.record.state = JobState::kCancelled;
    // The row changes at once, but the entry stays in live_ until the engine thread hears of the
    // removal, so the same link cannot be added while the old files are being deleted.
    store_.set_state(id, JobState::kCancelled);
    session_->remove_torrent(job.handle, lt::session_handle::delete_files);
    return {};
}

std::uint64_t TorrentJobs::reserved_bytes(const std::string& user_id, std::int64_t except) const {
    std::uint64_t reserved = 0;
    for (const auto& [id, job] : live_) {
        if (id != except && job.record.user_id == user_id && job.removal == Removal::kNone) {
            // Many small files cost more quota than their bytes: 1000 files of 100 bytes are
            // 100000 bytes but are charged 4096000, and the larger figure is held back. Before the
            // metadata arrives a new job has 0 for both and reserves nothing.
            reserved += std::max(job.record.total_bytes, job.charged_bytes);
        }
    }
    return reserved;
}

TorrentJobs::Live* TorrentJobs::live_by_hash(const std::string& hash) {
    for (auto& [id, job] : live_) {
        if (job.record.info_hash == hash) return &job;
    }
    return nullptr;
}

void TorrentJobs::run() {
    // A handle whose torrent is gone makes libtorrent throw; one such call must not end the
    // engine's thread (and with it the program).
    const auto guarded = [](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zemlo-service: BitTorrent: %s\n", e.what());
        }
    };
    // Set one tick back so that the first round of the loop ticks immediately.
    auto last_tick = std::chrono::steady_clock::now() - kTick;
    auto last_save = std::chrono::steady_clock::now();
    std::vector<lt::alert*> alerts;
    const auto take_alerts = [&] {
        // The timeout lets the loop notice stopping_ and the timers within about a quarter of a
        // second when nothing happens. The popped pointers belong to the session and are valid
        // until the next pop_alerts(), so they are all handled before this is called again.
        session_->wait_for_alert(std::chrono::milliseconds(250));
        session_->pop_alerts(&alerts);
        for (lt::alert* alert : alerts) guarded([&] { handle_alert(alert); });
    };
    while (!stopping_) {
        take_alerts();
        const auto now = std::chrono::steady_clock::now();
        if (now - last_tick >= kTick) {
            last_tick = now;
            guarded([&] { tick(); });
        }
        if (now - last_save >= kSaveEvery) {
            last_save = now;
            guarded([&] { save_resume_data(true); });
        }
        // Runs after the alerts and the tick of the same round, so what they have just finalized
        // is dealt with without waiting for another round.
        guarded([&] { adopt_finished(); });
    }
    // Stop: no more transfers, then every unfinished job's resume data.
    session_->pause();
    // A last tick takes over the final byte counts, which the save that follows writes to the job
    // table.
    guarded([&] { tick(); });
    guarded([&] { save_resume_data(false); });
    // Each save asked for is answered by an alert, and the data reaches the table only when that
    // alert is handled. The loop therefore goes on taking alerts until none is owed, but a disk
    // that does not answer cannot hold up the stop for longer than the limit.
    const auto limit = std::chrono::steady_clock::now() + kStopSaveLimit;
    while (pending_saves_ > 0 && std::chrono::steady_clock::now() < limit) take_alerts();
    guarded([&] { adopt_finished(); });
}

void TorrentJobs::save_resume_data(bool only_if_modified) {
    std::lock_guard<std::mutex> lock(mutex_);
    // save_info_dict puts the metadata into the resume data, so a restored job need not get it
    // from peers again. The flush writes cached pieces out first, so the data does not claim
    // pieces that are missing from the files.
    lt::resume_data_flags_t flags =
        lt::torrent_handle::save_info_dict | lt::torrent_handle::flush_disk_cache;
    if (only_if_modified) flags |= lt::torrent_handle::only_if_modified;
    for (auto& [id, job] : live_) {
        if (job.removal != Removal::kNone || !job.handle.is_valid()) continue;
        job.handle.save_resume_data(flags);
        // Balanced in handle_alert() by either the saved or the failed alert. With
        // only_if_modified, an unchanged torrent answers with the failed one, so that branch has
        // to count down as well.
        ++pending_saves_;
        store_.set_progress(id, job.record.name, job.record.total_bytes, job.record.done_bytes);
    }
}

void TorrentJobs::tick() {
    std::lock_guard<std::mutex> lock(mutex_);
    // finalize() may erase from live_, which would break the loop below, so the ids are collected
    // and dealt with after it.
    std::vector<std::int64_t> overdue;
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, job] : live_) {
        if (job.removal != Removal::kNone) {
            // removed_at has two meanings: while flushing it is when the flush was asked for, and
            // once `removed` is set it is when the torrent left the session. Both waits use the
            // same limit, and a job between the two stages waits for the removal alert.
            if (job.flushing && now - job.removed_at > kDeleteWait) {
                // No word of the flush: the torrent is removed all the same.
                remove_flushed(job);
            } else if (job.removed && now - job.removed_at > kDeleteWait) {
                overdue.push_back(id);
            }
            continue;
        }
        const lt::torrent_status status = job.handle.status();
        job.download_rate = status.download_payload_rate;
        job.peers = status.num_peers;
        if (status.has_metadata) {
            job.record.total_bytes = static_cast<std::uint64_t>(status.total_wanted);
            job.record.done_bytes = static_cast<std::uint64_t>(status.total_wanted_done);
            // Either this or the metadata alert may come first. on_metadata() moves the state on
            // from kMetadata, so the checks are not made twice.
            if (job.record.state == JobState::kMetadata) on_metadata(job);
            if (job.charged_bytes == 0) {
                // A job restored from the database learns its charge here.
                if (const auto torrent = job.handle.torrent_file()) {
                    job.charged_bytes = tally(torrent->files()).charge;
                }
            }
        } else if (job.record.state == JobState::kMetadata &&
                   now - job.started >= limits_.metadata_timeout) {
            // The wait is measured from start_torrent(), so a job restored after a restart gets
            // the whole time again.
            fail(job, "获取元数据超时");
        }
        // on_metadata() or the timeout may have failed the job just now; going on could finish it
        // or fail it a second time.
        if (job.removal != Removal::kNone) continue;
        if (status.errc) {
            fail(job, "下载出错：" + status.errc.message());
        } else if (status.has_metadata && status.is_seeding) {
            finish(job);
        }
    }
    for (const std::int64_t id : overdue) finalize(id);
}

void TorrentJobs::handle_alert(lt::alert* alert) {
    if (auto* saved = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
        --pending_saves_;
        const std::vector<char> data = lt::write_resume_data_buf(saved->params);
        std::lock_guard<std::mutex> lock(mutex_);
        // Alerts know the torrent and not the job's id, so the job is found by its hash. add()
        // lets no two live jobs share one, which makes the match unambiguous.
        if (Live* job = live_by_hash(hash_text(saved->params.info_hashes.v1))) {
            // Data that arrives after removal began is dropped; finalize() or adopt_finished()
            // clears the column, and writing here would serve no later restart.
            if (job->removal == Removal::kNone) {
                store_.set_resume_data(job->record.id, std::string(data.begin(), data.end()));
            }
        }
        return;
    }
    if (lt::alert_cast<lt::save_resume_data_failed_alert>(alert)) {
        --pending_saves_;
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto* removed = lt::alert_cast<lt::torrent_removed_alert>(alert)) {
        Live* job = live_by_hash(hash_text(removed->info_hashes.v1));
        if (!job || job->removal == Removal::kNone) return;
        job->removed = true;
        job->removed_at = std::chrono::steady_clock::now();
        // A finished job keeps its files, and a torrent without metadata has none, so neither gets
        // a deletion alert worth waiting for. The others go on when the deletion is reported as
        // done or failed, or when tick() finds them overdue.
        if (job->removal == Removal::kFinish || !job->has_storage) finalize(job->record.id);
        return;
    }
    if (auto* deleted = lt::alert_cast<lt::torrent_deleted_alert>(alert)) {
        Live* job = live_by_hash(hash_text(deleted->info_hashes.v1));
        if (job && job->removal != Removal::kNone) finalize(job->record.id);
        return;
    }
    if (auto* failed = lt::alert_cast<lt::torrent_delete_failed_alert>(alert)) {
        Live* job = live_by_hash(hash_text(failed->info_hashes.v1));
        if (job && job->removal != Removal::kNone) finalize(job->record.id);
        return;
    }
    if (auto* flushed = lt::alert_cast<lt::cache_flushed_alert>(alert)) {
        if (!flushed->handle.is_valid()) return;
        Live* job = live_by_hash(hash_text(flushed->handle.info_hashes().v1));
        if (job && job->flushing) remove_flushed(*job);
        return;
    }
    // torrent_alert is the common base of many alert types, so it takes a dynamic_cast; alert_cast
    // matches one exact type.
    auto* torrent_alert = dynamic_cast<lt::torrent_alert*>(alert);
    if (!torrent_alert || !torrent_alert->handle.is_valid()) return;
    Live* job = live_by_hash(hash_text(torrent_alert->handle.info_hashes().v1));
    if (!job || job->removal != Removal::kNone) return;
    if (lt::alert_cast<lt::metadata_received_alert>(alert)) {
        on_metadata(*job);
    } else if (lt::alert_cast<lt::torrent_finished_alert>(alert)) {
        const lt::torrent_status status = job->handle.status();
        // libtorrent also reports a torrent as finished when just its wanted files are there. Only
        // a seeding torrent has every piece, and adopt_files() goes through the whole file list.
        if (status.is_seeding) finish(*job);
    } else if (auto* error = lt::alert_cast<lt::torrent_error_alert>(alert)) {
        fail(*job, "下载出错：" + error->error.message());
    } else if (auto* file_error = lt::alert_cast<lt::file_error_alert>(alert)) {
        fail(*job, "文件写入出错：" + file_error->error.message());
    }
}

void TorrentJobs::on_metadata(Live& job) {
    if (job.record.state != JobState::kMetadata) return;
    const auto torrent = job.handle.torrent_file();
    if (!torrent) return;
    const lt::file_storage& files = torrent->files();
    // The count first: a torrent of too many files is refused before anything else costs
    // time per file.
    const FileTally counted = tally(files);
    if (counted.files > limits_.max_files) {
        fail(job, "种子里的文件太多：共 " + std::to_string(counted.files) + " 个，最多 " +
                      std::to_string(limits_.max_files) + " 个，已停止下载");
        return;
    }
    const fs::path folder = job_folder(job.record.id);
    const fs::path base = fs::absolute(folder).lexically_normal();
    for (const lt::file_index_t i : files.file_range()) {
        // Tested before the job is allowed to go on, so a name that leads out of the job's folder
        // stops the download here; adopt_files() tests again on what is really on the disk.
        if (!inside_normal(base, files.file_path(i, base.string()))) {
            fail(job, "种子里的文件路径不安全，已停止下载");
            return;
        }
    }
    const auto total = static_cast<std::uint64_t>(torrent->total_size());
    // The job's own id is left out because tick() may already have set its total_bytes, which
    // would count it twice. With a quota of 10 GB, 4 GB stored and 3 GB reserved by other jobs, a
    // charge of 4 GB makes 11 and is refused, with 3 GB reported as free.
    const std::uint64_t used =
        storage_.used_bytes(job.record.user_id) + reserved_bytes(job.record.user_id, job.record.id);
    if (used + counted.charge > limits_.quota_bytes) {
        const std::uint64_t free_bytes =
            used < limits_.quota_bytes ? limits_.quota_bytes - used : 0;
        fail(job, "存储空间不足：文件共占 " + size_text(counted.charge) + "，剩余 " +
                      size_text(free_bytes));
        return;
    }
    job.charged_bytes = counted.charge;
    job.record.state = JobState::kDownloading;
    job.record.name = os::to_valid_utf8(torrent->name());
    job.record.total_bytes = total;
    store_.set_state(job.record.id, JobState::kDownloading);
    store_.set_progress(job.record.id, job.record.name, total, job.record.done_bytes);
}

void TorrentJobs::finish(Live& job) {
    job.removal = Removal::kFinish;
    // Kept here because the handle stops answering once the torrent is removed, and adopt_files()
    // still needs the file list after that.
    job.torrent = job.handle.torrent_file();
    // A verified piece may still wait in a write buffer: the files are complete only once
    // the cache is flushed (cache_flushed_alert), and only then is the torrent removed.
    job.flushing = true;
    job.removed_at = std::chrono::steady_clock::now();
    job.handle.flush_cache();
}

void TorrentJobs::remove_flushed(Live& job) {
    job.flushing = false;
    session_->remove_torrent(job.handle);
}

// Ends a job with a reason for the user and has its files deleted. The entry is only marked, not
// erased, so tick() can call this while looping over live_ and `job` stays valid for the caller.
void TorrentJobs::fail(Live& job, const std::string& error) {
    job.removal = Removal::kFail;
    job.has_storage = job.handle.status({}).has_metadata;
    job.record.state = JobState::kFailed;
    job.record.error = error;
    store_.set_state(job.record.id, JobState::kFailed, error);
    session_->remove_torrent(job.handle, lt::session_handle::delete_files);
}

std::optional<std::string> TorrentJobs::adopt_files(const JobRecord& record,
                                                    const lt::torrent_info& torrent) const {
    const lt::file_storage& files = torrent.files();
    const fs::path folder = job_folder(record.id);
    std::error_code ec;
    // The folder may itself be reached through a link, so the resolved file paths have to be
    // compared with its resolved form and not with `base`.
    const fs::path real_folder = fs::weakly_canonical(folder, ec);
    if (ec) return "任务的文件夹不见了";
    const fs::path base = fs::absolute(folder).lexically_normal();
    UniqueNames names;
    std::vector<IncomingFile> incoming;
    for (const lt::file_index_t i : files.file_range()) {
        // Padding is no file of the user's; a symbolic link holds no data of the torrent's,
        // and moved into the user's storage it would hand out whatever it points at.
        if (files.pad_file_at(i) || (files.file_flags(i) & lt::file_storage::flag_symlink)) {
            continue;
        }
        const fs::path path = files.file_path(i, folder.string());
        if (!inside_normal(base, path)) return "种子里的文件路径不安全";
        if (!fs::exists(fs::symlink_status(path, ec)) && files.file_size(i) == 0) {
            // libtorrent may leave an empty file uncreated.
            fs::create_directories(path.parent_path(), ec);
            std::ofstream{path};
        }
        // What is there must be a plain file, reached through no link out of the folder.
        const auto status = fs::symlink_status(path, ec);
        const fs::path real_path = fs::weakly_canonical(path, ec);
        if (ec || !fs::is_regular_file(status) || !inside_normal(real_folder, real_path)) {
            return "种子里的文件路径不安全";
        }
        incoming.push_back(
            {path, names.take(safe_file_name(fs::path(files.file_path(i)).filename().string()))});
    }
    return storage_.adopt(record.user_id, incoming);
}

void TorrentJobs::finalize(std::int64_t id) {
    const auto found = live_.find(id);
    if (found == live_.end()) return;
    Live& job = found->second;
    if (job.removal == Removal::kFinish) {
        // Stays live (its link cannot be added again meanwhile) until its files are stored.
        if (!job.adopting) {
            job.adopting = true;
            to_adopt_.push_back(id);
        }
        return;
    }
    store_.set_resume_data(id, {});
    to_remove_.push_back(job_folder(id));
    // `job` refers into the erased entry and must not be used after this. The folder was only
    // queued, since deleting it here would keep mutex_ locked during the disk work.
    live_.erase(found);
}

void TorrentJobs::adopt_finished() {
    std::vector<std::int64_t> finished;
    std::vector<fs::path> folders;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking both lists in one go frees the mutex before the slow work, so jobs(), add() and
        // cancel() are not held up while files are deleted or moved.
        finished.swap(to_adopt_);
        folders.swap(to_remove_);
    }
    std::error_code ignored;
    for (const fs::path& folder : folders) fs::remove_all(folder, ignored);
    for (const std::int64_t id : finished) {
        JobRecord record;
        std::shared_ptr<const lt::torrent_info> torrent;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = live_.find(id);
            if (found == live_.end()) continue;
            record = found->second.record;
            torrent = found->second.torrent;
        }
        // The torrent has left the session and the job is marked finished: nothing else
        // touches its folder or its row until it leaves live_ below.
        const auto error =
            torrent ? adopt_files(record, *torrent) : std::optional<std::string>("种子信息丢失");
        if (error) {
            store_.set_state(id, JobState::kFailed, "文件无法存入网盘：" + *error);
        } else {
            const auto total = static_cast<std::uint64_t>(torrent->total_size());
            store_.set_progress(id, record.name, total, total);
            store_.set_state(id, JobState::kFinished);
        }
        store_.set_resume_data(id, {});
        // By now the storage has taken the files or refused them; whatever is left in the folder,
        // such as padding or a rejected file, goes with it.
        fs::remove_all(job_folder(id), ignored);
        std::lock_guard<std::mutex> lock(mutex_);
        // Last on purpose: the row already has its final state when the entry goes, and the link
        // can be added again only after the old folder has been dealt with.
        live_.erase(id);
    }
}

}  // namespace zemlo::service
