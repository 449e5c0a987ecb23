// Appends its arguments (after the program name), each ended by a NUL byte, to the file that
// VELTO_ARGV_PROBE_OUT names: lets tests see exactly what a launcher handed over.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* out = std::getenv("VELTO_ARGV_PROBE_OUT");
    if (!out)
        return 2;
    std::FILE* f = std::fopen(out, "ab");
    if (!f)
        return 3;
    for (int i = 1; i < argc; ++i)
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
    return std::fclose(f) == 0 ? 0 : 4;
}
