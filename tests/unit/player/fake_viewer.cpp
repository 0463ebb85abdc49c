// Stands in for mpv, xdg-open or the player in tests: writes its arguments, one per line,
// to "<its own path>.args" and exits with status 0.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    std::ofstream out(std::string(argv[0]) + ".args", std::ios::binary | std::ios::trunc);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    return 0;
}
