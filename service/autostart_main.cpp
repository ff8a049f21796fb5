// tarnwick-autostart: starts every automatic-start service of the machine root
// ($TARNWICK_ROOT, else the user's). Exit status 0 when all of them run, 1 otherwise.
#include "service/AutoStart.h"

#include <cstdio>

int main() {
    std::vector<std::string> report;
    int failures = tw::StartAutomaticServices(report);
    for (const std::string& line : report)
        std::printf("%s\n", line.c_str());
    return failures == 0 ? 0 : 1;
}
