// Torrents of many files for the tests of the magnet engine and of the service: the
// torrent and its files written where a seed finds them.
#pragma once

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_info.hpp>

#include "service/local_seed.h"
#include "support/temp_dir.h"

namespace zemlo::service {

// A torrent "name" of the files `files` (path inside the torrent's folder, content), with
// each file written below <folder>/<name>/ for a seed.
inline std::shared_ptr<const lt::torrent_info> written_torrent(
    const std::filesystem::path& folder, const std::string& name,
    const std::vector<std::pair<std::string, std::string>>& files) {
    constexpr int kPieceLength = 16 * 1024;
    std::string all;
    lt::entry::list_type list;
    for (const auto& [path, content] : files) {
        lt::entry file;
        file["length"] = static_cast<std::int64_t>(content.size());
        lt::entry::list_type components;
        for (const auto& part : std::filesystem::path(path)) components.emplace_back(part.string());
        file["path"] = components;
        list.push_back(file);
        all += content;
        std::filesystem::create_directories((folder / name / path).parent_path());
        test::write_file(folder / name / path, content);
    }
    std::string pieces;
    for (std::size_t at = 0; at < all.size(); at += kPieceLength) {
        const std::string piece = all.substr(at, kPieceLength);
        const lt::sha1_hash hash = lt::hasher(piece.data(), static_cast<int>(piece.size())).final();
        pieces.append(hash.data(), hash.size());
    }
    lt::entry torrent;
    torrent["info"]["name"] = name;
    torrent["info"]["piece length"] = kPieceLength;
    torrent["info"]["pieces"] = pieces;
    torrent["info"]["files"] = list;
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), torrent);
    std::string error;
    auto parsed = parse_torrent(bytes, error);
    EXPECT_TRUE(parsed) << error;
    return parsed;
}

// `count` files all named same.txt in folders of their own, every third one empty.
inline std::vector<std::pair<std::string, std::string>> same_named_files(int count) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i) {
        files.emplace_back("d" + std::to_string(i) + "/same.txt",
                           i % 3 == 0 ? std::string() : std::to_string(i));
    }
    return files;
}

}  // namespace zemlo::service
