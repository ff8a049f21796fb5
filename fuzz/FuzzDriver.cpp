// Runs a fuzz target without libFuzzer, for the normal build's test suite: every seed file
// of the directories on the command line, then a few hundred variants of them made by a
// fixed-seed generator (bytes flipped, cut, repeated, spliced), so every run is the same.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr int kVariantsPerSeed = 60;

void Run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string Mutate(std::string bytes, const std::vector<std::string>& seeds, std::mt19937& random) {
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::size_t(random() % n); };
    int steps = 1 + static_cast<int>(random() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (random() % 6) {
        case 0: // flip one byte
            if (!bytes.empty())
                bytes[pick(bytes.size())] ^= static_cast<char>(1 + random() % 255);
            break;
        case 1: // set a byte to an edge value
            if (!bytes.empty())
                bytes[pick(bytes.size())] = "\x00\x01\x02\x03\x04\xFF\x7F="[random() % 8];
            break;
        case 2: // cut the tail
            bytes.resize(pick(bytes.size() + 1));
            break;
        case 3: // insert bytes
            bytes.insert(pick(bytes.size() + 1), std::string(1 + random() % 8, char(random())));
            break;
        case 4: // repeat a piece
            if (!bytes.empty()) {
                std::size_t from = pick(bytes.size());
                bytes += bytes.substr(from, pick(bytes.size() - from) + 1);
            }
            break;
        default: // splice another seed
            bytes += seeds[pick(seeds.size())].substr(0, pick(2200));
            break;
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i)
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            std::ifstream in(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
    if (seeds.empty()) {
        std::fprintf(stderr, "no seed files\n");
        return 1;
    }
    std::mt19937 random(20261212);
    for (const std::string& seed : seeds)
        Run(seed);
    for (const std::string& seed : seeds)
        for (int v = 0; v < kVariantsPerSeed; ++v)
            Run(Mutate(seed, seeds, random));
    std::printf("%zu seeds, %zu variants: no finding\n", seeds.size(),
                seeds.size() * kVariantsPerSeed);
    return 0;
}
