// tarnwick-setup [program directory]: installs the product into the machine root
// ($TARNWICK_ROOT, else the user's) by recording where its programs are. Without an argument
// the directory is this program's own.
#include "server/Setup.h"

#include <climits>
#include <cstdio>
#include <exception>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: tarnwick-setup [program directory]\n");
        return 2;
    }
    std::string directory;
    if (argc == 2) {
        directory = argv[1];
    } else {
        char self[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            std::fprintf(stderr, "tarnwick-setup: cannot find its own directory\n");
            return 1;
        }
        directory.assign(self, static_cast<std::size_t>(n));
        directory.erase(directory.rfind('/') + 1);
    }
    try {
        tw::InstallProduct(directory);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwick-setup: %s\n", error.what());
        return 1;
    }
    std::printf("Program Path: %s\n", tw::ProgramDirectoryText(directory).c_str());
    return 0;
}
