// What the first write to fresh anonymous memory costs, by the kind of page
// and by how long memory sat free before: a region is written and unmapped,
// the process sleeps, and a fresh region of the same size is mapped and
// written page by page, timed. On a virtual machine whose host takes back
// pages the guest left free, the wait decides whether the pages come back
// cheaply.
//
//   velmora_page_first_use [MiB [ROUNDS]]   (default 32 MiB, 3 rounds)
//
// Prints, for each wait and each kind of page, the median time of the
// first writes and the same writes to memory already written (a memset).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHugePage = size_t(2) << 20;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// bytes of fresh memory at a 2 MiB boundary, marked for huge pages or not.
char* mapAligned(size_t bytes, bool huge) {
    void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    const auto at = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (at + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > at) munmap(raw, aligned - at);
    const uintptr_t end = at + bytes + kHugePage;
    if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    char* region = reinterpret_cast<char*>(aligned);
    madvise(region, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return region;
}

void writePages(char* region, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 4096) region[i] = 1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const size_t bytes = mib << 20;
    std::printf("first writes to %zu MiB of fresh memory, median of %d rounds\n", mib, rounds);
    std::printf("| wait s | pages | first writes ms | ms per 2 MiB | memset of written memory ms |\n");
    std::printf("|--------|-------|-----------------|--------------|-----------------------------|\n");
    for (int wait : {0, 5, 15, 30}) {
        for (bool huge : {false, true}) {
            std::vector<double> first;
            std::vector<double> written;
            for (int round = 0; round < rounds; ++round) {
                // Memory the process wrote and gave back, as a document's
                // regions are, then left free for the wait.
                char* before = mapAligned(bytes, huge);
                writePages(before, bytes);
                munmap(before, bytes);
                std::this_thread::sleep_for(std::chrono::seconds(wait));
                char* region = mapAligned(bytes, huge);
                const Clock::time_point begin = Clock::now();
                writePages(region, bytes);
                first.push_back(milliseconds(Clock::now() - begin));
                const Clock::time_point again = Clock::now();
                std::memset(region, 2, bytes);
                written.push_back(milliseconds(Clock::now() - again));
                munmap(region, bytes);
            }
            const double ms = median(first);
            std::printf("| %6d | %5s | %15.2f | %12.3f | %27.2f |\n", wait, huge ? "2 MiB" : "4 KiB", ms,
                        ms / double(bytes / kHugePage), median(written));
            std::fflush(stdout);
        }
    }
    return 0;
}
