/*
 * Builds a BitTorrent v1 torrent from a file on disk and seeds it from a session bound to
 * 127.0.0.1. start_demo_seed writes the file, make_torrent hashes it and passes the encoded form
 * through parse_torrent, and LocalSeed::start adds the result to a new session and waits until
 * that listens. The magnet link contains the port found there, so it depends on a completed start.
 * Failures come back as a null pointer with a message.
 */
#include "service/local_seed.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "service/generated_bytes.h"
#include "service/torrent_jobs.h"

namespace zemlo::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kDemoName[] = "BT 演示数据.bin";
constexpr std::size_t kDemoSize = 3u << 20;
constexpr auto kListenLimit = 10s;

}  // namespace

std::shared_ptr<const lt::torrent_info> make_torrent(const fs::path& file, std::string& error) {
    try {
        lt::file_storage files;
        lt::add_files(files, file.string());
        if (files.num_files() == 0) {
            error = "no file at " + file.string();
            return nullptr;
        }
        // Piece size 0 lets libtorrent choose one. With v1_only the torrent has just the SHA-1
        // info hash, the one a btih magnet link carries.
        lt::create_torrent creator(files, 0, lt::create_torrent::v1_only);
        lt::error_code ec;
        // The storage holds names relative to the file's parent folder, so the hashing is pointed
        // at that folder and not at the file.
        lt::set_piece_hashes(creator, file.parent_path().string(), ec);
        if (ec) {
            error = "hashing " + file.string() + ": " + ec.message();
            return nullptr;
        }
        std::vector<char> bytes;
        lt::bencode(std::back_inserter(bytes), creator.generate());
        return parse_torrent(bytes, error);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

std::shared_ptr<const lt::torrent_info> parse_torrent(const std::vector<char>& bytes,
                                                      std::string& error) {
    lt::error_code ec;
    auto torrent = std::make_shared<lt::torrent_info>(
        lt::span<const char>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())), ec,
        lt::from_span);
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    return torrent;
}

LocalSeed::Started LocalSeed::start(std::shared_ptr<const lt::torrent_info> torrent,
                                    const fs::path& folder, int port) {
    // Every early return below destroys `seed` and, with it, a session that was already started.
    std::unique_ptr<LocalSeed> seed(new LocalSeed());
    seed->torrent_ = torrent;
    TorrentNetwork network;
    network.listen_interfaces = "127.0.0.1:" + std::to_string(port);
    network.loopback_only = true;
    lt::settings_pack settings = torrent_session_settings(network);
    // Nobody takes the seed's alerts.
    settings.set_int(lt::settings_pack::alert_mask, 0);
    try {
        seed->session_ = std::make_unique<lt::session>(lt::session_params(settings));
        apply_torrent_network(*seed->session_, network);
    } catch (const std::exception& e) {
        return {nullptr, std::string("BitTorrent session: ") + e.what()};
    }
    lt::add_torrent_params params;
    // The session gets a copy of its own, because the torrent passed in is const and stays in
    // torrent_ for magnet().
    params.ti = std::make_shared<lt::torrent_info>(*torrent);
    // This must be the folder that holds the file: libtorrent looks for the torrent's file names
    // under it and checks the data found there against the piece hashes.
    params.save_path = folder.string();
    // Both flags are on by default. Clearing only `paused` would leave the torrent to libtorrent's
    // queue, which may pause it again.
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    lt::error_code ec;
    seed->handle_ = seed->session_->add_torrent(std::move(params), ec);
    if (ec) return {nullptr, "seeding: " + ec.message()};
    const auto limit = std::chrono::steady_clock::now() + kListenLimit;
    // The session opens its socket on its own thread, so the port reads 0 at first. It is polled
    // every 10 ms for up to 10 s. With `port` 0 the system picks the number, so port_ can differ
    // from the argument.
    while ((seed->port_ = seed->session_->listen_port()) == 0 &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(10ms);
    }
    if (seed->port_ == 0) return {nullptr, "the seed does not listen on 127.0.0.1"};
    return {std::move(seed), {}};
}

LocalSeed::~LocalSeed() = default;

int LocalSeed::port() const { return port_; }

std::string LocalSeed::magnet() const {
    // The x.pe parameter names this seed as a peer, so a client can connect to it without a
    // tracker or DHT.
    return lt::make_magnet_uri(*torrent_) + "&x.pe=127.0.0.1:" + std::to_string(port_);
}

// This can still be false right after start, while libtorrent checks the file.
bool LocalSeed::seeding() const { return handle_.status().is_seeding; }

LocalSeed::Started start_demo_seed(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return {nullptr, "cannot create " + folder.string() + ": " + ec.message()};
    const fs::path file = folder / kDemoName;
    {
        // The inner scope closes the stream, and so writes out its buffer, before make_torrent
        // reads the file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        const std::string bytes = generated_bytes(0, kDemoSize);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return {nullptr, "cannot write " + file.string()};
    }
    std::string error;
    auto torrent = make_torrent(file, error);
    if (!torrent) return {nullptr, error};
    return LocalSeed::start(std::move(torrent), folder);
}

}  // namespace zemlo::service
