// The systemd user unit of the reference service as the installation writes it
// (packaging/service_unit.cmake): written for a program folder whose path needs every escape
// of a unit file, verified by systemd-analyze when it is installed, and its ExecStart read the
// way the user manager reads it (specifiers, then quotes and C escapes, then "$$") and run:
// the service starts on the installation's port with its files folder under the user's data
// folder, created private, whatever XDG_DATA_HOME holds, and keeps its accounts in a private
// folder inside it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/reference_service.h"
#include "support/temp_dir.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProgramRun;

// The value of `key` in the unit's text ("" when missing); a line ending in a backslash goes
// on in the next one, the backslash read as a blank.
std::string unit_value(const std::string& unit, const std::string& key) {
    std::istringstream in(unit);
    std::string line;
    for (std::string piece; std::getline(in, piece);) {
        if (piece.ends_with('\\')) {
            piece.back() = ' ';
            line += piece;
            continue;
        }
        line += piece;
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
        line.clear();
    }
    return "";
}

// The command line of an ExecStart value as the user manager runs it, or nullopt (with the
// reason in `why`) when it holds something the manager would read otherwise than meant: a
// specifier other than "%%", a variable other than "$$", an unknown escape or an open quote.
std::optional<std::vector<std::string>> exec_words(const std::string& value, std::string& why) {
    // Specifiers first, on the whole line.
    std::string line;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            line += value[i];
        } else if (i + 1 < value.size() && value[i + 1] == '%') {
            line += '%';
            ++i;
        } else {
            why = "a specifier at " + std::to_string(i);
            return std::nullopt;
        }
    }
    // Then the words: blanks separate them, quotes group, backslashes escape.
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\\') {
            if (i + 1 >= line.size()) {
                why = "a backslash at the end";
                return std::nullopt;
            }
            const char next = line[++i];
            if (next != '\\' && next != '"' && next != '\'') {
                why = std::string("the escape \\") + next;
                return std::nullopt;
            }
            word += next;
            in_word = true;
        } else if (quote) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quote) {
        why = "an open quote";
        return std::nullopt;
    }
    if (in_word) words.push_back(word);
    // Last, the variables of each word.
    for (std::string& w : words) {
        std::string plain;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (w[i] != '$') {
                plain += w[i];
            } else if (i + 1 < w.size() && w[i + 1] == '$') {
                plain += '$';
                ++i;
            } else {
                why = "a variable in \"" + w + "\"";
                return std::nullopt;
            }
        }
        w = plain;
    }
    return words;
}

struct ServiceUnit : ::testing::Test {
    test::TempDir dir;
    // Blanks, a quote, "%", "$" and a backslash: each needs its own escape in a unit file.
    fs::path prefix = dir / "opt 50% \"zemlo\" $HOME \\x";

    // Runs the unit writer for `base_url`; the writer's result.
    test::ProgramResult write_unit(const std::string& base_url) {
        return test::run_to_end(
            ZEMLO_CMAKE,
            {"-DTEMPLATE=" ZEMLO_SOURCE_DIR "/packaging/zemlo-service.service.in",
             "-DOUT=" + (dir / "zemlo-service.service").string(),
             "-DINSTALL_DIR=" + prefix.string(), "-DBASE_URL=" + base_url, "-P",
             ZEMLO_SOURCE_DIR "/packaging/service_unit.cmake"},
            dir.path());
    }
};

// A folder only its owner may enter (mode 0700).
void expect_private_folder(const fs::path& folder) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
}

TEST_F(ServiceUnit, OnlyTheReferenceServicesOwnAddressGetsAUnit) {
    struct Case {
        const char* base_url;
        bool written;
    };
    const Case cases[] = {
        {"http://127.0.0.1:47800/", true},      {"http://127.0.0.1:1/", true},
        {"http://127.0.0.1:65535/", true},      {"http://127.0.0.1:65536/", false},
        {"http://127.0.0.1:0/", false},         {"http://127.0.0.1/", false},
        {"https://127.0.0.1:47800/", false},    {"http://pan.example.com:47800/", false},
        {"http://127.0.0.1:47800/app/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base_url);
        fs::remove(dir / "zemlo-service.service");
        const test::ProgramResult written = write_unit(c.base_url);
        EXPECT_EQ(written.exit_code == 0, c.written) << written.err;
        EXPECT_EQ(fs::exists(dir / "zemlo-service.service"), c.written);
    }
}

TEST_F(ServiceUnit, StartsTheInstalledServiceWithItsFilesInTheUsersDataFolder) {
    fs::create_directories(prefix);
    fs::copy_file(ZEMLO_SERVICE_PROGRAM, prefix / "zemlo-service");
    const test::ProgramResult written = write_unit(ZEMLO_SERVICE_BASE_URL);
    ASSERT_EQ(written.exit_code, 0) << written.err;
    const fs::path unit_file = dir / "zemlo-service.service";
    const std::string unit = test::read_file(unit_file);

    // Not enabled by itself; started for the user's session when the user enables it.
    EXPECT_EQ(unit_value(unit, "WantedBy"), "default.target");
    EXPECT_EQ(unit_value(unit, "Restart"), "on-failure");
    if (fs::exists("/usr/bin/systemd-analyze")) {
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        const test::ProgramResult verified =
            test::run_to_end("/usr/bin/systemd-analyze", {"--user", "verify", unit_file.string()},
                             dir.path(), {"XDG_RUNTIME_DIR=" + (dir / "runtime").string()});
        EXPECT_EQ(verified.exit_code, 0) << verified.err;
        EXPECT_EQ(verified.err.find("zemlo-service.service"), std::string::npos) << verified.err;
    }

    std::string why;
    const auto words = exec_words(unit_value(unit, "ExecStart"), why);
    ASSERT_TRUE(words) << why << "\n" << unit;
    ASSERT_EQ(words->size(), 4u) << unit;
    EXPECT_EQ((*words)[0], "/bin/sh");
    EXPECT_EQ((*words)[3], (prefix / "zemlo-service").string());
    // The port of the installation's address.
    std::smatch port;
    const std::string base_url = ZEMLO_SERVICE_BASE_URL;
    ASSERT_TRUE(std::regex_match(base_url, port, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/")));
    EXPECT_NE((*words)[2].find("--port " + port[1].str() + " "), std::string::npos) << (*words)[2];
    const std::string umask = unit_value(unit, "UMask");
    ASSERT_FALSE(umask.empty());

    // XDG_DATA_HOME as the base-directory rules read it: an absolute path is used, anything
    // else means ~/.local/share.
    struct Case {
        const char* what;
        std::optional<std::string> data_home;
        fs::path folder;
    };
    const fs::path home = dir / "home";
    const Case cases[] = {
        {"set", (dir / "data").string(), dir / "data" / "zemlo-service"},
        {"unset", std::nullopt, home / ".local" / "share" / "zemlo-service"},
        {"empty", "", home / ".local" / "share" / "zemlo-service"},
        {"relative", "data", home / ".local" / "share" / "zemlo-service"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::remove_all(dir / "data");
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        if (c.data_home) {
            ::setenv("XDG_DATA_HOME", c.data_home->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        // The manager's umask for the unit; a later --port 0 picks a free port instead of the
        // installation's, which another service may hold, and the magnet jobs' BitTorrent
        // stays on 127.0.0.1.
        std::vector<std::string> args = {"-c", "umask " + umask + " && exec \"$@\"", "sh"};
        args.insert(args.end(), words->begin(), words->end());
        const fs::path log = dir / ("service" + std::to_string(++run) + ".log");
        ProgramRun service("/bin/sh", args, log, {"ZEMLO_SERVICE_ARGS=--port 0 --bt-loopback"});
        std::smatch listening;
        ASSERT_TRUE(ProgramRun::wait_until(
            [&] {
                const std::string text = test::read_file(log);
                return std::regex_search(
                    text, listening, std::regex("listening on (http://127\\.0\\.0\\.1:[0-9]+/)"));
            },
            30s))
            << test::read_file(log);
        const std::string url = listening[1].str();

        expect_private_folder(c.folder);
        // The service offers what the user puts there.
        test::write_file(c.folder / "sample.txt", "the user's own file");
        EXPECT_EQ(test::service_request(url + "files/sample.txt").body, "the user's own file");
        // The accounts' database lives in its own private folder, never offered as a file.
        const fs::path accounts = c.folder / "accounts";
        expect_private_folder(accounts);
        EXPECT_TRUE(fs::exists(accounts / "service.db"));
        EXPECT_EQ(test::service_request(url + "files/accounts").status, 404);
        ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
        EXPECT_EQ(service.wait_exit(30s), 0) << test::read_file(log);
    }
}

}  // namespace
}  // namespace zemlo
