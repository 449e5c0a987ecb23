// What a frame's fresh shared buffer costs on this machine. WebKit drawing without compositing
// paints each update into shared memory made for that update (a memfd, mapped, written and
// unmapped), so every page of the update's area is touched for the first time: a page fault,
// which on some virtual machines costs far more than the painting. A buffer kept from frame to
// frame is written without one. Prints one JSON line:
//   {"width": W, "height": H, "pages": N, "fresh_ms": F, "kept_ms": K, "fault_us": U}
// fresh_ms and kept_ms are per frame (the median of the rounds), fault_us is (F - K) / N.
//
//   velto_fresh_buffer [<width>x<height>] [rounds]
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// One page written per page, as painting a frame's rows does.
void touch(unsigned char* memory, std::size_t bytes, std::size_t page, unsigned char value) {
    for (std::size_t at = 0; at < bytes; at += page)
        memory[at] = value;
}

// A buffer made, written and given back, as each update's is; false when the system refuses.
bool fresh_frame(std::size_t bytes, std::size_t page) {
    const int fd = memfd_create("velto-fresh-buffer", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    void* memory =
        ok ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ok = memory != MAP_FAILED;
    if (ok) {
        touch(static_cast<unsigned char*>(memory), bytes, page, 1);
        munmap(memory, bytes);
    }
    close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 1400;
    int height = 900;
    if (argc > 1 && std::sscanf(argv[1], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "usage: %s [<width>x<height>] [rounds]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    const std::size_t pages = (bytes + page - 1) / page;

    std::vector<double> fresh;
    std::vector<double> kept;
    std::vector<unsigned char> buffer(bytes);
    for (int i = 0; i < rounds; ++i) {
        double start = now_ms();
        if (!fresh_frame(bytes, page)) {
            std::fprintf(stderr, "shared memory refused: %s\n", std::strerror(errno));
            return 1;
        }
        fresh.push_back(now_ms() - start);
        start = now_ms();
        touch(buffer.data(), bytes, page, static_cast<unsigned char>(i));
        kept.push_back(now_ms() - start);
    }
    const double fresh_ms = median(fresh);
    const double kept_ms = median(kept);
    std::printf(
        "{\"width\": %d, \"height\": %d, \"pages\": %zu, \"fresh_ms\": %.3f, \"kept_ms\": %.3f, "
        "\"fault_us\": %.3f}\n",
        width, height, pages, fresh_ms, kept_ms,
        std::max(0.0, fresh_ms - kept_ms) * 1000.0 / static_cast<double>(pages));
    return 0;
}
