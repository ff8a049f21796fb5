// A forked child that runs beside the test, and a pipe that carries one-byte signals between
// the two, for tests whose contract is about what one process sees while another acts.
#pragma once

#include <cerrno>
#include <cstdio>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tw::testing {

// One direction of signalling between two processes: Signal on one side, Await on the other.
class SignalPipe {
public:
    SignalPipe() {
        if (::pipe(fds_) != 0)
            fds_[0] = fds_[1] = -1;
    }
    ~SignalPipe() {
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    void Signal(char code = 'x') {
        while (::write(fds_[1], &code, 1) < 0 && errno == EINTR) {
        }
    }
    // The next signal's code, or 0 when none came within the time (or the writer is gone).
    char Await(int milliseconds = 10000) {
        pollfd entry{fds_[0], POLLIN, 0};
        int ready;
        while ((ready = ::poll(&entry, 1, milliseconds)) < 0 && errno == EINTR) {
        }
        char code = 0;
        if (ready == 1 && ::read(fds_[0], &code, 1) != 1)
            code = 0;
        return code;
    }

private:
    int fds_[2];
};

// A child process running body (its return value is the exit status). Wait collects it;
// a child still running when the object goes is killed.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body) {
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            int code = 99;
            try {
                code = body();
            } catch (...) {
                code = 98;
            }
            std::fflush(nullptr);
            ::_exit(code);
        }
    }
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit status, 128 + signal when it died of a signal, -1 when it could not be had.
    int Wait() {
        if (pid_ <= 0 || waited_)
            return -1;
        int status = 0;
        pid_t result;
        while ((result = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        waited_ = true;
        if (result != pid_)
            return -1;
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        return -1;
    }

    // Kills the child and collects it.
    int Kill() {
        if (pid_ <= 0 || waited_)
            return -1;
        ::kill(pid_, SIGKILL);
        return Wait();
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

} // namespace tw::testing
