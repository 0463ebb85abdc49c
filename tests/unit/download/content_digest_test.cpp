// The whole file's SHA-256: read from response headers, and computed from a file.
#include "download/content_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zemlo::download {
namespace {

// Splits each byte into its high and low four bits, so 0xba becomes "ba". A missing digest becomes
// "none", which lets one expected string cover success and refusal.
std::string hex(const std::optional<Sha256Digest>& digest) {
    if (!digest) return "none";
    std::string text;
    for (unsigned char b : *digest) {
        text += "0123456789abcdef"[b >> 4];
        text += "0123456789abcdef"[b & 15];
    }
    return text;
}

// SHA-256 of "abc" and of nothing, in hex and in Base64; SHA-512 of "abc" in Base64.
constexpr std::string_view kAbcHex =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// 32 bytes take 44 Base64 characters, the last being one "=" of padding.
constexpr std::string_view kAbc = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
constexpr std::string_view kEmptyHex =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kEmpty = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
// 64 bytes, so it serves both as another algorithm's value and as a well-formed value of the wrong
// length for SHA-256.
constexpr std::string_view kAbc512 =
    "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==";

// Puts the tested fields between ordinary ones, after a status line and before the closing blank
// line. The answer is a partial one of 10 bytes, while the digest sought describes the whole file.
std::string block(std::string_view fields) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n" + std::string(fields) +
           "Accept-Ranges: bytes\r\n\r\n";
}

// Joins up to five pieces, because string views cannot be added to one another with +.
std::string s(std::string_view a, std::string_view b = "", std::string_view c = "",
              std::string_view d = "", std::string_view e = "") {
    return std::string(a) + std::string(b) + std::string(c) + std::string(d) + std::string(e);
}

struct HeaderCase {
    const char* name;
    std::string fields;    // header lines between the fixed ones
    std::string_view hex;  // expected digest, or "none"
};

// Repr-Digest is read strictly: one malformed member, an upper-case key or a trailing comma voids
// the whole field, even when the sha-256 member itself is sound. Digest is read more loosely, with
// names in either case and blanks around the equals sign. Repr-Digest wins when both carry a
// SHA-256, and Digest is used when Repr-Digest has none.
TEST(ContentDigest, ReadsTheWholeFilesSha256FromEitherField) {
    const std::string abc_bare(kAbc.substr(0, 43));  // without its "=" padding
    // Two field lines of the same name count as one list. The case with padding in the middle
    // swaps character 20 for "=", so the length stays 44 and only the misplaced padding can cause
    // the refusal. The wrong-length Digest case drops four characters, which still decodes but
    // gives 29 bytes instead of 32.
    const std::vector<HeaderCase> cases = {
        // Repr-Digest: a structured-field dictionary of byte sequences.
        {"repr alone", s("Repr-Digest: sha-256=:", kAbc, ":\r\n"), kAbcHex},
        {"repr among others", s("Repr-Digest: sha-512=:", kAbc512, ":, sha-256=:", kAbc, ":\r\n"),
         kAbcHex},
        {"repr without padding", s("Repr-Digest: sha-256=:", abc_bare, ":\r\n"), kAbcHex},
        {"repr field name in lower case", s("repr-digest: sha-256=:", kEmpty, ":\r\n"), kEmptyHex},
        {"repr tight and loose spacing",
         s("Repr-Digest:sha-512=:", kAbc512, ":,\tsha-256=:", kAbc, ":   \r\n"), kAbcHex},
        {"repr with parameters and other item kinds",
         s("Repr-Digest: unixsum=30637;q=0.5, x=\"a,b\\\"c\", y=(1 ?0 tok/x), z, "
           "sha-256=:",
           kAbc, ":;k=v\r\n"),
         kAbcHex},
        {"repr over two field lines",
         s("Repr-Digest: sha-512=:", kAbc512, ":\r\nRepr-Digest: sha-256=:", kAbc, ":\r\n"),
         kAbcHex},
        {"repr repeated member: the last counts",
         s("Repr-Digest: sha-256=:", kEmpty, ":, sha-256=:", kAbc, ":\r\n"), kAbcHex},
        {"repr only another algorithm", s("Repr-Digest: sha-512=:", kAbc512, ":\r\n"), "none"},
        {"repr sha-256 of the wrong length", s("Repr-Digest: sha-256=:", kAbc512, ":\r\n"), "none"},
        {"repr bad base64",
         "Repr-Digest: sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD.YfIAFa0=:\r\n", "none"},
        {"repr padding in the middle",
         s("Repr-Digest: sha-256=:", kAbc.substr(0, 20), "=", kAbc.substr(21), ":\r\n"), "none"},
        {"repr value not a byte sequence", s("Repr-Digest: sha-256=\"", kAbc, "\"\r\n"), "none"},
        {"repr upper-case key spoils the field",
         s("Repr-Digest: sha-256=:", kAbc, ":, MD5=:kAFQmDzST7DWlj99KOF/cg==:\r\n"), "none"},
        {"repr trailing comma", s("Repr-Digest: sha-256=:", kAbc, ":,\r\n"), "none"},
        {"repr unclosed byte sequence", s("Repr-Digest: sha-256=:", kAbc, "\r\n"), "none"},
        {"repr broken member spoils the field",
         s("Repr-Digest: sha-256=:", kAbc, ":, sha-512=:", kAbc512, "\r\n"), "none"},
        // Digest: the older comma-separated list, algorithm names in any case.
        {"digest alone", s("Digest: SHA-256=", kAbc, "\r\n"), kAbcHex},
        {"digest lower case among others",
         s("digest: MD5=kAFQmDzST7DWlj99KOF/cg==,sha-256=", kAbc, ",UNIXsum=30637\r\n"), kAbcHex},
        {"digest with blanks",
         s("Digest:   MD5=kAFQmDzST7DWlj99KOF/cg==  ,  Sha-256 = ", kAbc, "   \r\n"), kAbcHex},
        {"digest over two field lines",
         s("Digest: MD5=kAFQmDzST7DWlj99KOF/cg==\r\nDigest: SHA-256=", kEmpty, "\r\n"), kEmptyHex},
        {"digest only another algorithm", s("Digest: SHA-512=", kAbc512, "\r\n"), "none"},
        {"digest bad base64", "Digest: SHA-256=ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAF*0=\r\n",
         "none"},
        {"digest wrong length", s("Digest: SHA-256=", kAbc.substr(4), "\r\n"), "none"},
        {"digest without a value", "Digest: SHA-256\r\n", "none"},
        // Both fields, and fields that are not the file's digest.
        {"repr is preferred",
         s("Digest: SHA-256=", kEmpty, "\r\nRepr-Digest: sha-256=:", kAbc, ":\r\n"), kAbcHex},
        {"digest when repr has no sha-256",
         s("Repr-Digest: sha-512=:", kAbc512, ":\r\nDigest: SHA-256=", kAbc, "\r\n"), kAbcHex},
        {"content-digest is of the answer only", s("Content-Digest: sha-256=:", kAbc, ":\r\n"),
         "none"},
        {"a wish is no digest", "Want-Repr-Digest: sha-256=10\r\n", "none"},
        {"no field", "", "none"},
    };
    // Uses EXPECT with the case name, so one failing row does not hide the others.
    for (const HeaderCase& c : cases) {
        EXPECT_EQ(hex(sha256_from_headers(block(c.fields))), c.hex) << c.name;
    }
}

TEST(ContentDigest, ReadsFieldValuesAndStopsAtTheHeaderBlocksEnd) {
    // These two functions take the bare field value, without the field name or a line end.
    EXPECT_EQ(hex(sha256_from_repr_digest(s("sha-256=:", kEmpty, ":"))), kEmptyHex);
    EXPECT_EQ(hex(sha256_from_digest(s("SHA-256=", kEmpty))), kEmptyHex);
    EXPECT_EQ(hex(sha256_from_repr_digest("")), "none");
    // Bytes after the blank line are a body, not fields; the status line is no field either.
    EXPECT_EQ(
        hex(sha256_from_headers(s("HTTP/1.1 200 OK\nServer: x\n\nDigest: SHA-256=", kAbc, "\n"))),
        "none");
    // The first line is taken as the status line whatever it holds, so a digest placed there is
    // not found.
    EXPECT_EQ(hex(sha256_from_headers(s("Digest: SHA-256=", kAbc, "\r\n\r\n"))), "none");
    // Bare LF line ends are accepted, and so is a block without its closing blank line.
    EXPECT_EQ(hex(sha256_from_headers(s("HTTP/1.1 200 OK\nDigest: SHA-256=", kAbc, "\n"))),
              kAbcHex);
}

class FileDigest : public ::testing::Test {
  protected:
    // Writes `bytes` to a file of the folder and opens it for reading.
    int open_with(std::string_view bytes) {
        zemlo::test::write_file(path_, bytes);
        // Kept in fd_ so that TearDown closes it. Call this once per test: a second call would
        // overwrite the first descriptor and leave it open.
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_;
    }
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
    }

    zemlo::test::TempDir dir_;
    // Initialised from dir_, so it has to be declared after it.
    std::filesystem::path path_ = dir_ / "file.bin";
    int fd_ = -1;
};

TEST_F(FileDigest, KnownVectorsAndAFileOfSeveralBlocks) {
    zemlo::test::write_file(path_, "abc");
    EXPECT_EQ(hex(sha256_of_file(path_)), kAbcHex);
    zemlo::test::write_file(path_, "");
    EXPECT_EQ(hex(sha256_of_file(path_)), kEmptyHex);

    // Spans more than five blocks, so the hash has to carry its state from one read to the next.
    const std::string data = zemlo::test::make_data(5 * FileSha256::kBlockSize + 12345);
    const int fd = open_with(data);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 77, SEEK_SET);
    // The offset was moved to byte 77 before the call. The digest must still cover the file from
    // its first byte, and the offset must stay where it was, so a caller can go on using the
    // descriptor.
    EXPECT_EQ(hex(sha256_of_file(fd)), zemlo::test::sha256(data));
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 77) << "the descriptor's offset is left alone";
}

// The link points to a regular file and is still refused, because the path itself has to name the
// file. A directory, a missing path and an invalid descriptor likewise give no digest instead of
// throwing.
TEST_F(FileDigest, OnlyARegularFileOfItsOwnNameIsRead) {
    zemlo::test::write_file(path_, "abc");
    std::filesystem::create_symlink(path_, dir_ / "link");
    EXPECT_EQ(hex(sha256_of_file(dir_ / "link")), "none");
    EXPECT_EQ(hex(sha256_of_file(dir_.path())), "none");
    EXPECT_EQ(hex(sha256_of_file(dir_ / "missing")), "none");
    EXPECT_EQ(hex(sha256_of_file(-1)), "none");
}

// Feeds one FileSha256 in steps while the file grows, and expects the digest that hashing the
// finished data in one go would give.
TEST_F(FileDigest, StepsOverAGrowingFileGiveTheOneShotDigest) {
    const std::string data = zemlo::test::make_data(3 * FileSha256::kBlockSize + 999, 3);
    const std::int64_t size = static_cast<std::int64_t>(data.size());
    // The file starts with just one block and five bytes of the data.
    const int fd = open_with(data.substr(0, FileSha256::kBlockSize + 5));
    ASSERT_GE(fd, 0);

    // Bytes past a step's end are not final yet and stay unread.
    FileSha256 hash;
    // The argument is an end position in the file, not a number of bytes to add, which is why
    // repeating it below hashes nothing more and still succeeds.
    EXPECT_TRUE(hash.advance(fd, 1000));
    EXPECT_EQ(hash.hashed(), 1000);
    EXPECT_TRUE(hash.advance(fd, 1000)) << "nothing more to hash";
    EXPECT_TRUE(hash.advance(fd, FileSha256::kBlockSize + 1));
    EXPECT_EQ(hash.hashed(), static_cast<std::int64_t>(FileSha256::kBlockSize + 1));
    // The file ends before the step's end: what is there is hashed, the rest later.
    EXPECT_FALSE(hash.advance(fd, size));
    // A false result does not undo progress: the five bytes past the first block are counted, and
    // the next step goes on from there.
    EXPECT_EQ(hash.hashed(), static_cast<std::int64_t>(FileSha256::kBlockSize + 5));
    // The writer goes on.
    zemlo::test::write_file(path_, data);
    EXPECT_TRUE(hash.advance(fd, 2 * FileSha256::kBlockSize + 3));
    EXPECT_TRUE(hash.advance_to_end(fd));
    EXPECT_EQ(hash.hashed(), size);
    EXPECT_EQ(hex(hash.finish()), zemlo::test::sha256(data));

    // Finishing starts over.
    EXPECT_EQ(hash.hashed(), 0);
    EXPECT_EQ(hex(hash.finish()), kEmptyHex);
}

TEST_F(FileDigest, AStopEndsTheHashBetweenBlocks) {
    const int fd = open_with(zemlo::test::make_data(4 * FileSha256::kBlockSize));
    ASSERT_GE(fd, 0);
    int checks = 0;
    // Lets the first block pass and asks for the stop at the second check.
    const DigestAbortCheck stop_at_second_block = [&] { return ++checks == 2; };
    EXPECT_EQ(hex(sha256_of_file(fd, stop_at_second_block)), "none");
    // Four blocks were available, so exactly two checks show that the hash ended at the first true
    // answer and did not ask again.
    EXPECT_EQ(checks, 2);

    FileSha256 hash;
    // The check comes before the first block is hashed, so an immediate stop leaves the count at
    // 0.
    EXPECT_FALSE(hash.advance_to_end(fd, [] { return true; }));
    EXPECT_EQ(hash.hashed(), 0);
}

}  // namespace
}  // namespace zemlo::download
