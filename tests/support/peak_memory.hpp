#pragma once
// A child's memory as the kernel counts it (/proc/<pid>/status), for tests that judge a call by
// the memory it takes rather than by its time.

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace velto::test {

// A field of /proc/<pid>/status in bytes ("VmHWM", the peak resident set; "VmRSS", the present
// one), or 0 when it cannot be read.
inline std::uint64_t status_bytes(pid_t pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.starts_with(prefix))
            return std::stoull(line.substr(prefix.size())) * 1024;
    }
    return 0;
}

// The child's memory from now on: its peak is reset to what it holds at the start.
class PeakMemory {
public:
    explicit PeakMemory(pid_t pid) : m_pid(pid) {
        std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
        m_idle = status_bytes(pid, "VmRSS");
    }
    std::uint64_t idle() const { return m_idle; }
    // How far the peak has risen above the memory at the start.
    std::uint64_t above_idle() const {
        const std::uint64_t peak = status_bytes(m_pid, "VmHWM");
        return peak > m_idle ? peak - m_idle : 0;
    }

private:
    pid_t m_pid;
    std::uint64_t m_idle = 0;
};

}  // namespace velto::test
