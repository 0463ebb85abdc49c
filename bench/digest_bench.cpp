// The cost of checking a finished download's SHA-256: a 1 GiB file in the page cache (written
// just before, so no disk takes part), hashed as the engine hashes it.
//
// BM_Sha256File is sha256_of_file over the file; BM_ReadFile the same reads without hashing
// (what reading the file costs on its own); BM_Sha256Memory the crypto library over bytes
// already in memory (what hashing costs on its own). The "bytes_per_second" column is per
// second of the hashing thread's CPU time, so other work on the machine does not change it (on
// an idle machine it is the wall-time rate too; "G" there is GiB). Hashing is one core's work
// that cannot be split: compare BM_Sha256File's rate with the engine's loopback throughput
// (bench/http_engine.sh, scenario 1) to see what a check after the last byte adds, and how much
// of the file must already be hashed during the download to keep that small.
//
//   build/<dir>/bench/digest_bench [--benchmark_filter=...]
// Settings (environment): DIGEST_BENCH_MIB, the file's size (default 1024).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "download/content_digest.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo::download {
namespace {

std::size_t file_size() {
    const char* mib = std::getenv("DIGEST_BENCH_MIB");
    return static_cast<std::size_t>(mib ? std::atoll(mib) : 1024) * 1024 * 1024;
}

// The file, written once for all benchmarks; its pages stay in the page cache.
class CachedFile {
  public:
    CachedFile() {
        const std::string chunk = zemlo::test::make_data(64 * 1024 * 1024);
        const int out = ::open((dir_ / "file.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        for (std::size_t written = 0; written < size_;) {
            const std::size_t n = std::min(chunk.size(), size_ - written);
            if (::write(out, chunk.data(), n) != static_cast<ssize_t>(n)) std::abort();
            written += n;
        }
        ::close(out);
        fd_ = ::open((dir_ / "file.bin").c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~CachedFile() { ::close(fd_); }
    int fd() const { return fd_; }
    std::size_t size() const { return size_; }

  private:
    zemlo::test::TempDir dir_;
    std::size_t size_ = file_size();
    int fd_ = -1;
};

CachedFile& cached_file() {
    static CachedFile file;
    return file;
}

void BM_Sha256File(benchmark::State& state) {
    CachedFile& file = cached_file();
    for (auto _ : state) {
        const auto digest = sha256_of_file(file.fd());
        if (!digest) state.SkipWithError("hashing failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_ReadFile(benchmark::State& state) {
    CachedFile& file = cached_file();
    const auto buffer = std::make_unique<char[]>(FileSha256::kBlockSize);
    for (auto _ : state) {
        off_t offset = 0;
        for (ssize_t n;
             (n = ::pread(file.fd(), buffer.get(), FileSha256::kBlockSize, offset)) > 0;) {
            offset += n;
        }
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_Sha256Memory(benchmark::State& state) {
    const std::string bytes = zemlo::test::make_data(64 * 1024 * 1024);
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sha256Memory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace zemlo::download

BENCHMARK_MAIN();
