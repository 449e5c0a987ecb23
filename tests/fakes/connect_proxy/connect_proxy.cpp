/*
 * Runs a small HTTP CONNECT proxy on loopback, with one thread accepting clients and one more
 * thread for each accepted client. A client thread reads the request head, notes the target, then
 * either answers with an error status or connects to the requested port and copies bytes between
 * the two sockets. The lists of targets, sockets and threads and the stop flag are shared under
 * one mutex. Sockets are only shut down while threads run and are closed by the destructor after
 * the joins, so shut-down depends on the order of its steps.
 */
#include "tests/fakes/connect_proxy/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <thread>

namespace velto::fakes {

namespace {

// send() may take only part of the data, so this loops until all of it is out. MSG_NOSIGNAL turns
// a peer that has gone into a false return instead of a SIGPIPE that would end the process. A size
// of 0 succeeds without touching the socket.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Returns a connected socket that the caller must close, or -1.
int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies both ways until either side closes.
void relay(int a, int b) {
    std::array<char, 16384> buffer{};
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        // There is no time-out: an idle tunnel stays here until a peer closes or the destructor
        // shuts its sockets down.
        if (::poll(fds, 2, -1) < 0)
            return;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR lead to recv() too, which then reports the end or the error;
            // skipping them would make poll() return at once, over and over.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t got = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            if (got <= 0 || !send_all(fds[1 - i].fd, buffer.data(), static_cast<std::size_t>(got)))
                return;
        }
    }
}

}  // namespace

// refuse_with, listener and port are set before the acceptor thread starts and stay unchanged, so
// they are read without the mutex.
struct ConnectProxy::Impl {
    std::optional<int> refuse_with;
    int listener = -1;
    int port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    std::vector<std::string> targets;
    std::vector<int> sockets;  // every socket of every tunnel, shut down at the end
    std::vector<std::thread> tunnels;
    bool stopping = false;

    // Checking the flag and adding the socket under one lock leaves no gap: a socket is either
    // listed before the destructor walks the list, or refused. On false the caller still owns it
    // and must close it.
    bool track(int fd) {
        std::lock_guard lock(mutex);
        if (stopping)
            return false;
        sockets.push_back(fd);
        return true;
    }

    void serve(int client) {
        std::string head;
        std::array<char, 1024> buffer{};
        // The whole head is searched after each read, so a blank line split between two reads is
        // still found.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
            ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                return;
            head.append(buffer.data(), static_cast<std::size_t>(got));
        }
        // "CONNECT host:port HTTP/1.1"
        const auto first_end = head.find("\r\n");
        const std::string line = head.substr(0, first_end);
        const auto space = line.find(' ');
        // Without a space in the line, space + 1 wraps to 0 and this search fails as well, which
        // leads to the 405 below.
        const auto second = line.find(' ', space + 1);
        if (!line.starts_with("CONNECT ") || second == std::string::npos) {
            const std::string refusal =
                "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
            send_all(client, refusal.data(), refusal.size());
            return;
        }
        // For "CONNECT localhost:8443 HTTP/1.1" the spaces are at 7 and 22, so this takes 14
        // characters from 8: "localhost:8443".
        const std::string target = line.substr(space + 1, second - space - 1);
        {
            // Recorded before any answer goes out, so a client that has its 200, 502 or refusal
            // can already find its target in targets().
            std::lock_guard lock(mutex);
            targets.push_back(target);
        }
        if (refuse_with) {
            const std::string refusal = "HTTP/1.1 " + std::to_string(*refuse_with) +
                                        " Refused\r\nContent-Length: 0\r\n\r\n";
            send_all(client, refusal.data(), refusal.size());
            return;
        }
        // The last colon is used, so "[::1]:443" gives 443. A missing or non-numeric port gives 0
        // and ends in a 502.
        const auto colon = target.rfind(':');
        const int target_port =
            colon == std::string::npos ? 0 : std::atoi(target.c_str() + colon + 1);
        const int upstream = target_port > 0 ? connect_loopback(target_port) : -1;
        if (upstream < 0 || !track(upstream)) {
            if (upstream >= 0)
                ::close(upstream);
            const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
            send_all(client, refusal.data(), refusal.size());
            return;
        }
        const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
        // Bytes the client sent after the head already belong to the tunnel.
        const std::string early = head.substr(head.find("\r\n\r\n") + 4);
        if (send_all(client, established.data(), established.size()) &&
            send_all(upstream, early.data(), early.size()))
            relay(client, upstream);
        ::shutdown(upstream, SHUT_RDWR);
    }

    void accept_loop() {
        for (;;) {
            int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            if (!track(client)) {
                ::close(client);
                return;
            }
            // The vector is locked because the destructor takes it over. Finished threads stay in
            // it until then.
            std::lock_guard lock(mutex);
            tunnels.emplace_back([this, client] {
                serve(client);
                ::shutdown(client, SHUT_RDWR);
            });
        }
    }
};

ConnectProxy::ConnectProxy(std::optional<int> refuse_with) : m_impl(std::make_unique<Impl>()) {
    m_impl->refuse_with = refuse_with;
    m_impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zero port in the address asks the system for a free one, and getsockname() writes the
    // chosen port back. On failure port stays 0 and no thread starts.
    if (m_impl->listener < 0 ||
        ::bind(m_impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_impl->listener, 64) != 0 ||
        ::getsockname(m_impl->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    m_impl->port = ntohs(address.sin_port);
    m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->accept_loop(); });
}

// First wakes the threads blocked on tunnel sockets, then the acceptor. Once the acceptor is
// joined, no further tunnel can be added.
ConnectProxy::~ConnectProxy() {
    std::vector<std::thread> tunnels;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
        for (int fd : m_impl->sockets)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (m_impl->listener >= 0)
        ::shutdown(m_impl->listener, SHUT_RDWR);
    if (m_impl->acceptor.joinable())
        m_impl->acceptor.join();
    {
        // The threads are moved out so that they can be joined without the lock; serve() takes the
        // same mutex, and joining while holding it could deadlock.
        std::lock_guard lock(m_impl->mutex);
        tunnels.swap(m_impl->tunnels);
    }
    for (auto& tunnel : tunnels)
        tunnel.join();
    // Closed only after the joins, so no thread can use a descriptor number that the system has
    // already given to something else.
    for (int fd : m_impl->sockets)
        ::close(fd);
    if (m_impl->listener >= 0)
        ::close(m_impl->listener);
}

int ConnectProxy::port() const {
    return m_impl->port;
}

std::string ConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(m_impl->port);
}

std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->targets;
}

}  // namespace velto::fakes
