#pragma once
// What every test shares about its surroundings: how long a wait may last before it counts as a
// hang, a loopback port that is certainly closed, and the proxy variables a loopback peer must
// not see. Header-only, so any test binary can use it without another library.
//
// A deadline here never decides whether a test passes on a fast machine: it only ends a test
// that would otherwise hang. VELTO_TEST_TIMEOUT_SCALE (a number >= 1) stretches every such bound
// for slow or heavily loaded machines.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velto::test {

inline double timeout_scale() {
    static const double scale = [] {
        const char* text = std::getenv("VELTO_TEST_TIMEOUT_SCALE");
        if (!text || !*text)
            return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        return end && *end == '\0' && value >= 1.0 ? value : 1.0;
    }();
    return scale;
}

// The longest a test waits for something that must happen: 30 s or more, times the scale.
inline std::chrono::milliseconds hang_bound(
    std::chrono::milliseconds base = std::chrono::seconds(30)) {
    if (base < std::chrono::seconds(30))
        base = std::chrono::seconds(30);
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
        static_cast<double>(base.count()) * timeout_scale()));
}

// The longest output line a test reads from a child: above the largest answer velto-headless
// gives (a read of 1 GiB as base64 text).
inline constexpr std::size_t max_child_line = std::size_t{2} << 30;

// A port on 127.0.0.1 that refuses connections for as long as this object lives: bound, so no
// one else can take it, and never listening. A port freed by a server that stopped could be
// taken by another test at any time.
class ClosedPort {
public:
    ClosedPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            throw std::runtime_error("socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(m_fd);
            throw std::runtime_error("cannot bind a loopback port");
        }
        m_port = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(m_fd); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The proxy variables libcurl and most tools read; a test that talks to a peer on loopback
// must not be sent through a proxy of the machine.
inline constexpr const char* proxy_variables[] = {"http_proxy", "https_proxy", "all_proxy",
                                                  "no_proxy",   "HTTP_PROXY",  "HTTPS_PROXY",
                                                  "ALL_PROXY",  "NO_PROXY"};

inline void clear_proxy_environment() {
    for (const char* name : proxy_variables)
        ::unsetenv(name);
}

}  // namespace velto::test
