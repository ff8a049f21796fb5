// Registry hives: what parsing and writing a hive cost by its size, what one value read and
// one value write cost through the registry calls (every call reads the file anew, every
// write replaces it on disk), and one settings getter with its system-wide lock.
#include "bench/ScratchRoot.h"
#include "platform/Registry.h"
#include "settings/FTPServerRegistry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace tw;

using tw::bench::ScratchRoot;

// A hive of keys sections with five values each, of every kind.
THive MakeHive(int keys) {
    THive hive;
    for (int k = 0; k < keys; ++k) {
        const std::string path =
            "Software\\Vendor " + std::to_string(k % 10) + "\\Key " + std::to_string(k);
        hive.SetValue(path, "Text", REG_SZ, "some \"quoted\" text\\" + std::to_string(k) + '\0');
        hive.SetValue(path, "Number", REG_DWORD, std::string("\x2a\0\0\0", 4));
        hive.SetValue(path, "Bytes", REG_BINARY, std::string(40, '\x5a'));
        hive.SetValue(path, "Expand", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9));
        hive.SetValue(path, "", REG_SZ, std::string("default\0", 8));
    }
    return hive;
}

void BM_ParseHive(benchmark::State& state) {
    const std::string text =
        MakeHive(static_cast<int>(state.range(0))).Format("HKEY_LOCAL_MACHINE");
    for (auto _ : state)
        benchmark::DoNotOptimize(THive::Parse(text, "HKEY_LOCAL_MACHINE"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseHive)->Arg(10)->Arg(100)->Arg(1000);

void BM_FormatHive(benchmark::State& state) {
    const THive hive = MakeHive(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(hive.Format("HKEY_LOCAL_MACHINE"));
}
BENCHMARK(BM_FormatHive)->Arg(10)->Arg(100)->Arg(1000);

void WriteMachineHive(int keys) {
    const std::string text = MakeHive(keys).Format("HKEY_LOCAL_MACHINE");
    std::filesystem::create_directories(
        std::filesystem::path(HiveFileName(HKEY_LOCAL_MACHINE)).parent_path());
    std::FILE* file = std::fopen(HiveFileName(HKEY_LOCAL_MACHINE).c_str(), "wb");
    if (file != nullptr) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

// Open a key, read one value, close the key: what a settings getter does.
void BM_OpenQueryClose(benchmark::State& state) {
    ScratchRoot root;
    WriteMachineHive(static_cast<int>(state.range(0)));
    BYTE data[256];
    for (auto _ : state) {
        HKEY key = nullptr;
        RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Vendor 3\\Key 3", KEY_READ, &key);
        DWORD size = sizeof data;
        DWORD type = 0;
        benchmark::DoNotOptimize(RegQueryValueEx(key, "Text", &type, data, &size));
        RegCloseKey(key);
    }
}
BENCHMARK(BM_OpenQueryClose)->Arg(10)->Arg(100)->Arg(1000);

// One value write: read, change and atomically replace the hive, synced to disk.
void BM_SetValue(benchmark::State& state) {
    ScratchRoot root;
    WriteMachineHive(static_cast<int>(state.range(0)));
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Vendor 3\\Key 3", KEY_ALL_ACCESS, &key, nullptr);
    const std::string text = std::string("2121") + '\0';
    for (auto _ : state)
        benchmark::DoNotOptimize(RegSetValueEx(key, "Text", REG_SZ,
                                               reinterpret_cast<const BYTE*>(text.data()),
                                               static_cast<DWORD>(text.size())));
    RegCloseKey(key);
}
BENCHMARK(BM_SetValue)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A settings getter: the system-wide lock, the section opened and closed, one value read.
void BM_SettingsGetter(benchmark::State& state) {
    ScratchRoot root;
    TServerRegistry registry("\\Software\\Tarnwick\\FTP Server");
    registry.SetFTPPort(2121);
    registry.SetGreeting({"Welcome", "to the server"});
    for (auto _ : state)
        benchmark::DoNotOptimize(registry.GetFTPPort());
}
BENCHMARK(BM_SettingsGetter);

} // namespace

BENCHMARK_MAIN();
