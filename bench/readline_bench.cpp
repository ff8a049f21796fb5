// ReadLine takes one byte per receive call by design (nothing beyond the line feed is ever
// taken from the socket). These benchmarks read 10 MB of 80-byte lines over loopback in both
// modes and, for scale, with a reader that receives 64 KB at a time and splits the lines
// itself, and with bare one-byte receive calls (the floor). Each reports lines per second.
#include "net/Mssocket.h"
#include "net/tests/Loopback.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t kLineSize = 80; // 78 characters, CR, LF
constexpr size_t kTotalBytes = 10 * 1024 * 1024;
constexpr size_t kLines = kTotalBytes / kLineSize;

const std::string& Payload() {
    static const std::string payload = [] {
        std::string line(kLineSize - 2, 'x');
        line += "\r\n";
        std::string all;
        all.reserve(kLines * kLineSize);
        for (size_t i = 0; i < kLines; ++i)
            all += line;
        return all;
    }();
    return payload;
}

// A loopback peer that sends the payload to one client and then waits for its end.
class Sender {
public:
    Sender() {
        listener_ = tw::testing::BindLoopback(1, port_);
        thread_ = std::thread([this] {
            int fd = ::accept(listener_, nullptr, nullptr);
            const std::string& bytes = Payload();
            size_t sent = 0;
            while (sent < bytes.size()) {
                ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            char byte;
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 60000) > 0) [[maybe_unused]]
                ssize_t ignored = ::recv(fd, &byte, 1, 0);
            ::close(fd);
        });
    }
    ~Sender() {
        thread_.join();
        ::close(listener_);
    }
    int Port() const { return port_; }

private:
    int listener_;
    int port_;
    std::thread thread_;
};

void ReadAllLines(benchmark::State& state, bool blocking) {
    tw::TGlobalWinsockScope winsock;
    Payload();
    size_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Sender sender;
        tw::TmsClientSocket client;
        client.Blocking = blocking;
        client.SetHost("127.0.0.1:" + std::to_string(sender.Port()));
        client.Connect();
        state.ResumeTiming();
        for (size_t i = 0; i < kLines; ++i)
            benchmark::DoNotOptimize(client.ReadLine());
        lines += kLines;
        state.PauseTiming();
        client.Disconnect();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(lines));
    state.SetBytesProcessed(static_cast<int64_t>(lines * kLineSize));
}

void BM_ReadLineBlocking(benchmark::State& state) {
    ReadAllLines(state, true);
}
void BM_ReadLineNonBlocking(benchmark::State& state) {
    ReadAllLines(state, false);
}

int ConnectRaw(int port) {
    return tw::testing::ConnectLoopback(port);
}

// Runs a reader of raw descriptors over a fresh connection per iteration; the reader returns
// how many lines it took.
template <typename Reader> void ReadRaw(benchmark::State& state, Reader reader) {
    Payload();
    size_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Sender sender;
        int fd = ConnectRaw(sender.Port());
        state.ResumeTiming();
        lines += reader(fd);
        state.PauseTiming();
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(lines));
    state.SetBytesProcessed(static_cast<int64_t>(lines * kLineSize));
}

// The floor under ReadLine: the system's one-byte receive calls alone, no library around them.
void BM_RawOneByteReceives(benchmark::State& state) {
    ReadRaw(state, [](int fd) {
        size_t got = 0;
        char byte;
        while (got < kLines && ::recv(fd, &byte, 1, 0) == 1)
            if (byte == '\n')
                ++got;
        return got;
    });
}

// The same lines through a 64 KB receive buffer, split by hand: what one byte per receive
// call costs, measured against this.
void BM_BufferedReader(benchmark::State& state) {
    ReadRaw(state, [](int fd) {
        std::string pending, line;
        char buffer[65536];
        size_t got = 0;
        while (got < kLines) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t start = 0, end;
            while ((end = pending.find('\n', start)) != std::string::npos) {
                line.assign(pending, start, end - start);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                benchmark::DoNotOptimize(line);
                ++got;
                start = end + 1;
            }
            pending.erase(0, start);
        }
        return got;
    });
}

} // namespace

BENCHMARK(BM_ReadLineBlocking)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReadLineNonBlocking)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RawOneByteReceives)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BufferedReader)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

BENCHMARK_MAIN();
