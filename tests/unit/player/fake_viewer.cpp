// Stands in for mpv, xdg-open or the player in tests: writes its arguments, one per line,
// to "<its own path>.args" and exits with status 0.
//
// As a recording mpv it also keeps what an options file handed to it holds: for an argument
// "--include=<file>", the file's permission bits (octal) and contents go to
// "<its own path>.include". When the environment names a secret (FAKE_VIEWER_SECRET), every
// running process whose command line holds it is listed in "<its own path>.seen". Named
// "player", it stands in for the player started by Zemlo and keeps its standard input, read to
// the end, in "<its own path>.stdin".
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    std::ofstream out(self + ".args", std::ios::binary | std::ios::trunc);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';

    constexpr std::string_view kInclude = "--include=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(kInclude, 0) != 0) continue;
        const std::string file = arg.substr(kInclude.size());
        struct stat st {};
        char mode[16] = "missing";
        if (::stat(file.c_str(), &st) == 0) {
            std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
        }
        std::ofstream(self + ".include", std::ios::binary | std::ios::app) << mode << '\n'
                                                                           << read_all(file);
    }

    if (self.size() >= 7 && self.compare(self.size() - 7, 7, "/player") == 0) {
        std::ofstream(self + ".stdin.part", std::ios::binary | std::ios::trunc)
            << std::string(std::istreambuf_iterator<char>(std::cin), {});
        std::rename((self + ".stdin.part").c_str(), (self + ".stdin").c_str());
    }

    if (const char* secret = std::getenv("FAKE_VIEWER_SECRET")) {
        std::ofstream seen(self + ".seen.part", std::ios::binary | std::ios::trunc);
        if (DIR* proc = ::opendir("/proc")) {
            while (const dirent* entry = ::readdir(proc)) {
                if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
                std::string line = read_all(std::string("/proc/") + entry->d_name + "/cmdline");
                if (line.find(secret) == std::string::npos) continue;
                for (char& c : line) {
                    if (c == '\0') c = ' ';
                }
                seen << entry->d_name << ": " << line << '\n';
            }
            ::closedir(proc);
        }
        seen.close();
        std::rename((self + ".seen.part").c_str(), (self + ".seen").c_str());
    }
    return 0;
}
