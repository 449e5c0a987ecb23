#pragma once
// Raw loopback sockets for the callback server's tests: a client that sends exact bytes and
// reads the answer, clients that pipeline requests and never read, clients that only hold a
// place and come back when the server ends it, a listener of our own to take the port, the
// server's sockets found among this process's descriptors, and a capture of the subsystem's log
// lines.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "platform/log.hpp"
#include "tests/support/log_capture.hpp"

namespace velto::auth_server::testing {

using namespace std::chrono_literals;

inline constexpr int k_port = 8080;

// The authority the application was built with: the only one its code exchange redeems at.
inline constexpr std::string_view k_authority = build::authority;
// Its path (the tenant) before the token endpoint's "/oauth2/v2.0/token".
inline std::string authority_path() {
    const auto host_end = k_authority.find('/', std::string_view("https://").size());
    return std::string(k_authority.substr(host_end));
}

// A file of the namespace's test PKI (tests/support/netns/run.sh): "server.pem", "server.key".
inline std::string netns_pki(const char* name) {
    const char* folder = std::getenv("VELTO_NETNS_PKI");
    return std::string(folder ? folder : "/nonexistent") + "/" + name;
}

// A connected TCP socket, closed when it goes.
class Socket {
public:
    explicit Socket(int fd = -1) : m_fd(fd) {}
    Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

    bool send(std::string_view bytes) const {
        while (!bytes.empty()) {
            ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Whatever arrives until the peer closes; nothing when the deadline (a hang) passes first.
    std::optional<std::string> read_to_end(std::chrono::milliseconds deadline = 30s) const {
        std::string all;
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[8192];
            ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == ECONNRESET)
                return all;
            if (n <= 0)
                return all;
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Reads until `all` holds a complete response (head plus Content-Length bytes).
    std::optional<std::string> read_response(std::string& pending,
                                             std::chrono::milliseconds deadline = 30s) const {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            auto end = pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t length = 0;
                auto at = pending.find("content-length: ");
                if (at != std::string::npos && at < end)
                    length = std::stoul(pending.substr(at + 16));
                if (pending.size() >= end + 4 + length) {
                    std::string one = pending.substr(0, end + 4 + length);
                    pending.erase(0, end + 4 + length);
                    return one;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[8192];
            ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return std::nullopt;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd;
};

inline sockaddr_in address_of(const char* ip, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    return address;
}

// Connects to ip:port; an invalid socket with errno set when that fails.
inline Socket connect_to(const char* ip = "127.0.0.1", int port = k_port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = address_of(ip, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return Socket();
    }
    return Socket(fd);
}

// One request with its own connection; the whole answer up to the server's close.
inline std::optional<std::string> roundtrip(std::string_view request, int port = k_port) {
    Socket socket = connect_to("127.0.0.1", port);
    if (!socket.valid() || !socket.send(request))
        return std::nullopt;
    return socket.read_to_end();
}

struct Parsed {
    int status = 0;
    std::string head;  // status line and fields, lower-case names as the server writes them
    std::string body;
};

inline Parsed parse(const std::string& response) {
    Parsed out;
    auto end = response.find("\r\n\r\n");
    out.head = response.substr(0, end);
    if (end != std::string::npos)
        out.body = response.substr(end + 4);
    if (response.starts_with("HTTP/1.1 "))
        out.status = std::stoi(response.substr(9, 3));
    return out;
}

// What a flood of non-blocking clients shares: their sockets (a client's `fd`, -1 once it has
// ended), closed when the flood goes, and one round of polling the open ones.
template <class Client>
class ClientSockets {
public:
    ClientSockets() = default;
    ~ClientSockets() {
        for (auto& client : m_clients)
            if (client.fd >= 0)
                ::close(client.fd);
    }
    ClientSockets(const ClientSockets&) = delete;
    ClientSockets& operator=(const ClientSockets&) = delete;

protected:
    // Waits at most `wait` for the events `wanted(client)` names on each open client, then
    // hands each that saw any to `seen(client, events)`; false when none is open.
    template <class Wanted, class Seen>
    bool poll_open(std::chrono::milliseconds wait, Wanted wanted, Seen seen) {
        std::vector<pollfd> polled;
        std::vector<Client*> which;
        for (auto& client : m_clients) {
            if (client.fd < 0)
                continue;
            polled.push_back({client.fd, wanted(client), 0});
            which.push_back(&client);
        }
        if (polled.empty())
            return false;
        if (::poll(polled.data(), polled.size(), static_cast<int>(wait.count())) <= 0)
            return true;
        for (std::size_t i = 0; i < polled.size(); ++i)
            if (polled[i].revents)
                seen(*which[i], polled[i].revents);
        return true;
    }

    std::vector<Client> m_clients;
};

struct PipeliningClient {
    int fd = -1;
    std::size_t at = 0;  // where in the request the next byte is
};

// Clients that pipeline one request over and over and never read a reply: non-blocking
// sockets with a small receive buffer, each sending whenever there is room, so the test itself
// never blocks. A client ends when the server resets or closes its connection.
class NonReadingClients : public ClientSockets<PipeliningClient> {
public:
    NonReadingClients(std::size_t count, std::string_view request, int port = k_port) {
        for (std::size_t i = 0; i < 8192 / request.size() + 1; ++i)
            m_stream.append(request);
        m_request_size = request.size();
        auto address = address_of("127.0.0.1", port);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                ++m_failed;
                continue;
            }
            // Before the connect, so the window the server sees is small from the start.
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                errno != EINPROGRESS) {
                ::close(fd);
                ++m_failed;
                continue;
            }
            m_clients.push_back({.fd = fd});
            send_while_room(m_clients.back());
        }
        m_count = m_clients.size();
    }

    // Keeps sending until every client has seen its connection end; false when the deadline
    // (a hang) passes first.
    bool wait_all_ended(std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (open() > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pump(left);
        }
        return true;
    }

    // Sends where there is room and notes the connections that ended, waiting at most `wait`
    // for either; false once every connection has ended.
    bool pump(std::chrono::milliseconds wait) {
        return poll_open(
            wait, [](const Client&) -> short { return POLLOUT | POLLRDHUP; },
            [this](Client& client, short events) {
                if (events & (POLLHUP | POLLERR | POLLRDHUP))
                    end(client);
                else if (events & POLLOUT)
                    send_while_room(client);
            });
    }

    // These four may be read while another thread pumps.
    std::size_t count() const { return m_count; }
    std::size_t failed() const { return m_failed; }  // no socket, or the connect was refused
    std::size_t ended_by_server() const { return m_ended_by_server; }
    std::uint64_t bytes_sent() const { return m_bytes_sent; }
    std::size_t open() const {
        std::size_t n = 0;
        for (const auto& client : m_clients)
            n += client.fd >= 0;
        return n;
    }

private:
    using Client = PipeliningClient;

    void send_while_room(Client& client) {
        for (;;) {
            ssize_t n = ::send(client.fd, m_stream.data() + client.at, m_stream.size() - client.at,
                               MSG_NOSIGNAL);
            if (n > 0) {
                m_bytes_sent += static_cast<std::uint64_t>(n);
                client.at = (client.at + static_cast<std::size_t>(n)) % m_request_size;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            end(client, n < 0 ? errno : 0);  // reset, or never connected
            return;
        }
    }

    // `error` is what a failed send said, which the socket no longer holds.
    void end(Client& client, int error = 0) {
        if (error == 0) {
            socklen_t size = sizeof error;
            ::getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        }
        if (error == ECONNREFUSED || error == ETIMEDOUT || error == EHOSTUNREACH)
            ++m_failed;
        else
            ++m_ended_by_server;
        ::close(client.fd);
        client.fd = -1;
    }

    std::string m_stream;  // whole requests, one after another
    std::size_t m_request_size = 1;
    std::atomic<std::size_t> m_count = 0;
    std::atomic<std::size_t> m_failed = 0;
    std::atomic<std::size_t> m_ended_by_server = 0;
    std::atomic<std::uint64_t> m_bytes_sent = 0;
};

struct ReconnectingClient {
    int fd = -1;
    bool connected = false;
};

// Clients that hold a place and nothing more: each connects, sends `first` (nothing, or the
// start of a request) and then stays silent, and connects again as soon as the server ends its
// connection, until `budget` connections have been made.
class ReconnectingClients : public ClientSockets<ReconnectingClient> {
public:
    ReconnectingClients(std::size_t count, std::string first, std::size_t budget, int port = k_port)
        : m_first(std::move(first)), m_budget(budget), m_address(address_of("127.0.0.1", port)) {
        m_clients.resize(count);
        for (auto& client : m_clients)
            connect(client);
    }

    // Completes connects and connects again where the server ended a connection, waiting at
    // most `wait` for either; false once the budget is spent and every connection has ended.
    bool pump(std::chrono::milliseconds wait) {
        return poll_open(
            wait,
            [](const Client& client) -> short { return client.connected ? POLLRDHUP : POLLOUT; },
            [this](Client& client, short events) {
                if (events & (POLLHUP | POLLERR | POLLRDHUP)) {
                    ++m_ended_by_server;
                    ::close(client.fd);
                    client.fd = -1;
                    connect(client);
                } else if ((events & POLLOUT) && !client.connected) {
                    client.connected = true;
                    if (!m_first.empty())
                        (void)::send(client.fd, m_first.data(), m_first.size(), MSG_NOSIGNAL);
                }
            });
    }

    // These may be read while another thread pumps.
    std::size_t connects() const { return m_connects; }
    std::size_t ended_by_server() const { return m_ended_by_server; }

private:
    using Client = ReconnectingClient;

    void connect(Client& client) {
        client.connected = false;
        if (m_connects >= m_budget)
            return;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address) != 0 &&
            errno != EINPROGRESS) {
            ::close(fd);
            return;
        }
        ++m_connects;
        client.fd = fd;
    }

    std::string m_first;
    std::size_t m_budget;
    sockaddr_in m_address;
    std::atomic<std::size_t> m_connects = 0;
    std::atomic<std::size_t> m_ended_by_server = 0;
};

// Pumps a flood on a thread of its own until it is done, the deadline passes or this goes, so
// that the test's own requests meet it in full swing.
class InBackground {
public:
    template <class Flood>
    InBackground(Flood& flood, std::chrono::milliseconds deadline)
        : m_thread([this, &flood,
                    until = std::chrono::steady_clock::now() + deadline](std::stop_token stop) {
              while (!stop.stop_requested() && std::chrono::steady_clock::now() < until &&
                     flood.pump(std::chrono::milliseconds(10))) {
              }
              m_running = false;
          }) {}
    bool running() const { return m_running; }

private:
    std::atomic<bool> m_running = true;
    std::jthread m_thread;  // declared last: joined before the flag goes
};

// A listener of our own on ip:port, optionally with SO_REUSEPORT.
inline Socket listen_on(const char* ip, int port, bool reuse_port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (reuse_port)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto address = address_of(ip, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        ::close(fd);
        return Socket();
    }
    return Socket(fd);
}

// This process's sockets on 127.0.0.1:port: its listener and the connections it accepted.
struct ServerSockets {
    int listener = -1;
    std::size_t connections = 0;
};

inline ServerSockets server_sockets(int port = k_port) {
    ServerSockets found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = 0;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            continue;
        if (address.sin_family != AF_INET || ntohs(address.sin_port) != port ||
            address.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0)
            continue;
        if (listening)
            found.listener = fd;
        else
            ++found.connections;
    }
    return found;
}

// The descriptor of this process that listens on 127.0.0.1:port, or -1.
inline int find_listener(int port = k_port) {
    return server_sockets(port).listener;
}

// Captures "level|message" of every line of one target while it lives.
// The subsystem's own target unless a test names another.
class LogCapture : public test::LogCapture {
public:
    explicit LogCapture(std::string_view target = "Velto::auth_server")
        : test::LogCapture(target) {}
};

}  // namespace velto::auth_server::testing
