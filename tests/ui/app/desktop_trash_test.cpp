// The desktop's trash on a home folder of the test's own: a deleted download goes to
// $XDG_DATA_HOME/Trash/files with its record in Trash/info, and nothing else of the user's
// changes.
#include "app/desktop_trash.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <QDateTime>
#include <QUrl>

#include <map>
#include <optional>
#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Every regular file under `root` with its content, by path relative to `root`.
std::map<std::string, std::string> files_under(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
        }
    }
    return files;
}

// Sets an environment variable for the test's life.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DesktopTrash, AFinishedDownloadGoesToTheHomeTrashWithItsRecord) {
    test::TempDir dir;
    const fs::path home = dir / "home";
    const fs::path data = home / ".local" / "share";
    const fs::path downloads = home / "下载";
    fs::create_directories(data / "zemlo");
    fs::create_directories(downloads);
    // The user's other files, also one of the same name beside the download and one in the
    // trash already.
    write_file(downloads / "影片 1.mp4", "downloaded bytes");
    write_file(downloads / "影片 1.mp4.txt", "notes");
    write_file(downloads / "other.mp4", "other");
    write_file(data / "zemlo" / "down_list.dat", "list");
    fs::create_directories(data / "Trash" / "files");
    fs::create_directories(data / "Trash" / "info");
    write_file(data / "Trash" / "files" / "old.txt", "old");
    write_file(data / "Trash" / "info" / "old.txt.trashinfo", "[Trash Info]\n");
    std::map<std::string, std::string> expected = files_under(home);
    ScopedEnv home_env("HOME", home.string());
    ScopedEnv data_env("XDG_DATA_HOME", data.string());

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    DesktopTrash trash;
    ASSERT_TRUE(trash.move_to_trash(downloads / "影片 1.mp4"));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    std::map<std::string, std::string> found = files_under(home);
    const std::string record = found[".local/share/Trash/info/影片 1.mp4.trashinfo"];
    // What moved: the download into Trash/files, its record into Trash/info; nothing else.
    expected.erase("下载/影片 1.mp4");
    expected[".local/share/Trash/files/影片 1.mp4"] = "downloaded bytes";
    expected[".local/share/Trash/info/影片 1.mp4.trashinfo"] = record;
    EXPECT_EQ(found, expected);

    // The record: where the file was (an absolute path, percent-encoded as a URL path) and
    // when it was deleted (local time, to the second).
    std::smatch path_line;
    ASSERT_TRUE(std::regex_search(record, path_line, std::regex("\\nPath=([^\\n]*)\\n"))) << record;
    EXPECT_EQ(record.rfind("[Trash Info]\n", 0), 0u) << record;
    EXPECT_EQ(QUrl::fromPercentEncoding(QByteArray::fromStdString(path_line[1].str())),
              QString::fromStdString((downloads / "影片 1.mp4").string()));
    std::smatch date_line;
    ASSERT_TRUE(std::regex_search(
        record, date_line,
        std::regex("\\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)")))
        << record;
    const QDateTime deleted =
        QDateTime::fromString(QString::fromStdString(date_line[1].str()), Qt::ISODate);
    EXPECT_TRUE(deleted >= before.addSecs(-1) && deleted <= after) << record;
}

}  // namespace
}  // namespace zemlo
