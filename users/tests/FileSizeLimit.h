// For tests run in a forked child: a limit on the size of files the process may write, so
// that writes beyond it fail (EFBIG) the way they fail on a full disk.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace tw::testing {

inline void LimitFileSize(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN); // fail the write instead of ending the process
    rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace tw::testing
