// The users file at scale: 100,000 accounts (105 MB). Loading, finding the last account and
// saving, beside plain read() and write() of the same bytes, so the figures compare directly.
#include "users/FTPClasses.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int kAccounts = 100000;
constexpr std::size_t kChunk = 1 << 20;

// A directory holding the benchmark's users file, made once.
struct TUsersFixture {
    std::filesystem::path dir;
    std::string path;
    std::string plainCopy;
    std::size_t size = 0;

    TUsersFixture() {
        dir = std::filesystem::temp_directory_path() /
              ("tw-bench-users-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        path = (dir / "users.dat").string();
        plainCopy = (dir / "plain.dat").string();
        tw::TUserList list;
        for (int i = 0; i < kAccounts; ++i) {
            auto user = std::make_unique<tw::TUser>();
            const std::string n = std::to_string(i);
            user->Data.UserName.Set("user" + std::string(6 - n.size(), '0') + n);
            user->Data.Password.Set("password-" + n);
            user->Data.HomeDirectory.Set("/srv/ftp/home/user" + n + "/");
            user->Data.Read = user->Data.List = 1;
            list.Add(std::move(user));
        }
        list.SaveToFile(path);
        size = std::filesystem::file_size(path);
    }
    ~TUsersFixture() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

TUsersFixture& Fixture() {
    static TUsersFixture fixture;
    return fixture;
}

void BM_LoadFromFile(benchmark::State& state) {
    auto& f = Fixture();
    tw::TUserList list;
    for (auto _ : state) {
        list.LoadFromFile(f.path);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

// read() of the whole file in 1 MB pieces, into one buffer kept across iterations or into a
// freshly allocated one each time (as a loader that keeps what it reads must).
void BM_PlainRead(benchmark::State& state, bool freshBuffer) {
    auto& f = Fixture();
    auto buffer = std::make_unique<char[]>(f.size);
    for (auto _ : state) {
        if (freshBuffer)
            buffer.reset(new char[f.size]);
        int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t done = 0;
        while (done < f.size) {
            ssize_t n = ::read(fd, buffer.get() + done, std::min(kChunk, f.size - done));
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

void BM_Find(benchmark::State& state, const char* ipHome) {
    auto& f = Fixture();
    tw::TUserList list;
    list.LoadFromFile(f.path);
    for (auto _ : state)
        benchmark::DoNotOptimize(list.Find("USER099999", ipHome));
}

void BM_SaveToFile(benchmark::State& state) {
    auto& f = Fixture();
    tw::TUserList list;
    list.LoadFromFile(f.path);
    const std::string target = (f.dir / "saved.dat").string();
    for (auto _ : state)
        list.SaveToFile(target);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

// write() of the file's bytes in 1 MB pieces; with sync, also fsync and a rename over the
// target, which is what a crash-safe replacement costs.
void BM_PlainWrite(benchmark::State& state, bool sync) {
    auto& f = Fixture();
    std::string bytes(f.size, '\0');
    {
        int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::read(fd, bytes.data(), bytes.size()));
        ::close(fd);
    }
    const std::string temp = f.plainCopy + ".tmp";
    for (auto _ : state) {
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (std::size_t done = 0; done < bytes.size(); done += kChunk)
            benchmark::DoNotOptimize(
                ::write(fd, bytes.data() + done, std::min(kChunk, bytes.size() - done)));
        if (sync)
            ::fsync(fd);
        ::close(fd);
        std::filesystem::rename(temp, f.plainCopy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size));
}

} // namespace

BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainRead, same_buffer, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainRead, fresh_buffer, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Find, last_without_ip_home, "")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Find, last_both_passes, "10.0.0.1")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveToFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainWrite, no_sync, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainWrite, fsync_and_rename, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
