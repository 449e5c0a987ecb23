#include "auth_server/server.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "auth_server/log.hpp"
#include "platform/http.hpp"
#include "records/text.hpp"

namespace velto::auth_server {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_max_head = 16 * 1024;

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!is_token_char(c))
            return false;
    return true;
}

bool is_target(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

std::string http_date() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buffer;
}

struct Head {
    std::string method;
    std::string target;
    bool keep_alive = true;
};

// A parsed request head, or the status of the refusal (400, 505).
Result<Head, int> parse_head(std::string_view head) {
    std::size_t end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    std::string_view rest =
        end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    std::size_t first = line.find(' ');
    std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return 400;
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    if (!is_token(method) || !is_target(target))
        return 400;
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return version.starts_with("HTTP/") ? 505 : 400;

    Head parsed{std::string(method), std::string(target), version == "HTTP/1.1"};
    bool body = false;
    while (!rest.empty()) {
        std::size_t next = rest.find("\r\n");
        std::string_view field = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 2);
        if (field.empty())
            continue;
        std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || !is_token(field.substr(0, colon)))
            return 400;
        std::string_view name = field.substr(0, colon);
        std::string_view value = records::trim(field.substr(colon + 1));
        if (records::ascii_iequals(name, "connection")) {
            if (records::ascii_iequals(value, "close"))
                parsed.keep_alive = false;
        } else if (records::ascii_iequals(name, "content-length")) {
            if (value != "0")
                body = true;
        } else if (records::ascii_iequals(name, "transfer-encoding")) {
            body = true;
        }
    }
    // The routes read no body: a request that carries one ends its connection instead of
    // leaving unread bytes before the next request.
    if (body)
        parsed.keep_alive = false;
    return parsed;
}

std::string serialise(const Response& response, bool head_only, bool close) {
    std::string out = "HTTP/1.1 " + platform::status_text(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "content-length: " + std::to_string(response.body.size()) + "\r\n";
    if (close)
        out += "connection: close\r\n";
    out += "date: " + http_date() + "\r\n\r\n";
    if (!head_only)
        out += response.body;
    return out;
}

Response refusal(int status) {
    Response response{.status = status};
    response.headers = {{"content-type", "text/plain; charset=utf-8"}};
    response.body = std::string(platform::reason_phrase(status));
    return response;
}

}  // namespace

class Connection;

struct BoundServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer pause_timer{io};
    asio::steady_timer drain_timer{io};
    Routes routes;
    ServerSettings settings;
    std::string address;
    bool shutting_down = false;
    std::size_t open = 0;
    std::vector<std::weak_ptr<Connection>> connections;

    void start_accept();
    std::shared_ptr<Connection> longest_waiting() const;
    bool connection_waiting();
    void begin_shutdown();
    void end_for_good(std::string_view what, const asio::error_code& error);
    void connection_closed();
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(BoundServer::Impl& server, tcp::socket socket)
        : m_server(server), m_socket(std::move(socket)), m_timer(server.io) {}

    void start() {
        ++m_server.open;
        begin_head();
    }

    // Between two requests: nothing of the next one has arrived and no answer is being written.
    bool idle() const { return !m_writing && m_buffer.empty(); }
    bool closed() const { return m_closed; }
    // Since when it has waited for a complete request, for its reply to be taken, or, after
    // its last reply, for the peer to close.
    Clock::time_point waiting_since() const { return m_waiting_since; }

    void close() {
        if (m_closed)
            return;
        m_closed = true;
        asio::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        disarm();
        m_server.connection_closed();
    }

    // Ends the connection with a reset: what is queued for a peer that does not read is
    // dropped at once instead of lingering in the kernel after the descriptor is gone.
    void reset() {
        asio::error_code ignored;
        m_socket.set_option(asio::socket_base::linger(true, 0), ignored);
        close();
    }

private:
    void begin_head() {
        if (m_closed)
            return;
        if (m_server.shutting_down && m_buffer.empty()) {
            close();
            return;
        }
        m_waiting_since = Clock::now();
        const auto& settings = m_server.settings;
        if (m_heard) {
            arm_head_limit();
        } else {
            arm(std::min(settings.first_byte_timeout, settings.head_timeout),
                [](Connection& connection) {
                    http_log().debug("Closing a connection that sent nothing in time");
                    connection.close();
                });
        }
        if (!try_handle())
            read_more();
    }

    // Counted from the start of the wait, also when it takes over from the first bytes' limit.
    void arm_head_limit() {
        arm_until(m_waiting_since + m_server.settings.head_timeout, [](Connection& connection) {
            http_log().debug("Closing a connection whose request head did not arrive in time");
            connection.close();
        });
    }

    template <typename OnExpiry>
    void arm(std::chrono::milliseconds limit, OnExpiry on_expiry) {
        arm_until(Clock::now() + limit, on_expiry);
    }

    // One time limit at a time: arming replaces the one before. A limit that expired while
    // its successor was being armed finds a newer number and does nothing.
    template <typename OnExpiry>
    void arm_until(Clock::time_point deadline, OnExpiry on_expiry) {
        const std::uint64_t armed = ++m_armed;
        m_timer.expires_at(deadline);
        m_timer.async_wait(
            [self = shared_from_this(), armed, on_expiry](const asio::error_code& error) {
                if (error || self->m_closed || armed != self->m_armed)
                    return;
                on_expiry(*self);
            });
    }

    void disarm() {
        ++m_armed;
        m_timer.cancel();
    }

    void read_more() {
        m_socket.async_read_some(
            asio::buffer(m_chunk),
            [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                if (self->m_closed)
                    return;
                if (error) {
                    self->close();
                    return;
                }
                self->m_buffer.append(self->m_chunk.data(), count);
                const bool first_bytes = !std::exchange(self->m_heard, true);
                if (self->try_handle())
                    return;
                if (first_bytes)
                    self->arm_head_limit();
                self->read_more();
            });
    }

    // Answers the request whose head is complete in the buffer; false while it is not.
    bool try_handle() {
        // Empty lines before a request line are ignored.
        while (m_buffer.starts_with("\r\n"))
            m_buffer.erase(0, 2);
        std::size_t end = m_buffer.find("\r\n\r\n");
        if (end == std::string::npos ? m_buffer.size() > k_max_head : end > k_max_head) {
            m_buffer.clear();
            write(refusal(431), false, true);
            return true;
        }
        if (end == std::string::npos)
            return false;
        std::string head = m_buffer.substr(0, end + 2);
        m_buffer.erase(0, end + 4);
        auto parsed = parse_head(head);
        if (!parsed) {
            m_buffer.clear();
            write(refusal(parsed.error()), false, true);
            return true;
        }
        const Head& request = *parsed;
        // During the drain this exchange is the connection's last.
        const bool last = !request.keep_alive || m_server.shutting_down;
        if (last)
            m_buffer.clear();
        write(serve_auth_routes(m_server.routes, request.method, request.target),
              request.method == "HEAD", last);
        return true;
    }

    // The head's time limit gives way to the reply's: a peer that sends requests but does not
    // take the answers is closed once one of them has waited that long.
    void write(const Response& response, bool head_only, bool close_after) {
        m_writing = true;
        m_waiting_since = Clock::now();
        arm(m_server.settings.reply_timeout, [](Connection& connection) {
            http_log().debug("Resetting a connection whose peer did not take its reply in time");
            connection.reset();
        });
        auto text = std::make_shared<std::string>(serialise(response, head_only, close_after));
        asio::async_write(m_socket, asio::buffer(*text),
                          [self = shared_from_this(), text, close_after](
                              const asio::error_code& error, std::size_t) {
                              self->m_writing = false;
                              if (self->m_closed)
                                  return;
                              self->disarm();
                              if (error) {
                                  self->close();
                                  return;
                              }
                              if (close_after) {
                                  self->finish();
                                  return;
                              }
                              self->begin_head();
                          });
    }

    // After the last answer: no more sending, and what the peer still sends is read and
    // dropped (bounded by the head time-out), so closing does not reset the connection before
    // the peer has read the answer.
    void finish() {
        asio::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        // The drain does not wait for a peer that keeps its end open.
        if (m_server.shutting_down) {
            close();
            return;
        }
        m_waiting_since = Clock::now();
        arm(m_server.settings.head_timeout, [](Connection& connection) { connection.close(); });
        discard();
    }

    void discard() {
        m_socket.async_read_some(
            asio::buffer(m_chunk),
            [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                if (self->m_closed)
                    return;
                if (error) {
                    self->close();
                    return;
                }
                self->discard();
            });
    }

    BoundServer::Impl& m_server;
    tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::array<char, 4096> m_chunk{};
    std::string m_buffer;
    std::uint64_t m_armed = 0;
    Clock::time_point m_waiting_since = Clock::now();
    bool m_heard = false;  // any byte from the peer
    bool m_writing = false;
    bool m_closed = false;
};

void BoundServer::Impl::start_accept() {
    acceptor.async_accept([this](const asio::error_code& error, tcp::socket socket) {
        if (shutting_down)
            return;
        if (error) {
            if (error == asio::error::operation_aborted)
                return;
            if (error == asio::error::connection_aborted ||
                error == asio::error::connection_reset ||
                error == asio::error::connection_refused) {
                start_accept();
                return;
            }
            if (error == asio::error::invalid_argument || error == asio::error::bad_descriptor ||
                error == asio::error::not_socket) {
                // The listener no longer listens: retrying would never succeed.
                end_for_good("the listener failed", error);
                return;
            }
            if (error == asio::error::no_descriptors ||
                error == std::errc::too_many_files_open_in_system) {
                // Linux reports the shortage before it looks for a connection to accept: with
                // none waiting, the next try waits for one rather than for a pause.
                if (!connection_waiting()) {
                    acceptor.async_wait(tcp::acceptor::wait_read,
                                        [this](const asio::error_code& waited) {
                                            if (!waited && !shutting_down)
                                                start_accept();
                                        });
                    return;
                }
                // One waits and this server holds descriptors: the connection that has waited
                // longest gives its descriptor up, as at the cap, so that peers that only hold
                // places keep the callback out no more under a low descriptor limit than under
                // the cap. The server never holds more descriptors than it had.
                if (auto longest = longest_waiting()) {
                    http_log().debug(
                        "Resetting the connection that waited longest, for a new one while "
                        "descriptors are short");
                    longest->reset();
                    start_accept();
                    return;
                }
            }
            // Out of descriptors or buffers (EMFILE, ENFILE, ENOBUFS, ENOMEM) and whatever else
            // may pass: the waiting connection stays queued, and the next try comes after a pause
            // rather than at once, which would spin while the shortage lasts.
            http_log().warn("Accepting a connection failed, pausing for a second: {}",
                            error.message());
            pause_timer.expires_after(settings.accept_pause);
            pause_timer.async_wait([this](const asio::error_code& waited) {
                if (!waited && !shutting_down)
                    start_accept();
            });
            return;
        }
        asio::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::error_code local;
        socket.local_endpoint(local);
        if (local) {
            socket.close(ignored);
            end_for_good("reading the local address of a connection failed", local);
            return;
        }
        // At the cap a place is given up before the new connection takes it. A peer that holds
        // its place by sending nothing, half a request, or by not reading loses it to whoever
        // comes next, while a browser's request, sent as soon as it is connected, is answered
        // long before as many newer connections as the cap have come.
        if (open >= settings.max_connections) {
            auto longest = longest_waiting();
            if (!longest) {
                http_log().debug("Resetting a connection beyond the {} open at once",
                                 settings.max_connections);
                socket.set_option(asio::socket_base::linger(true, 0), ignored);
                socket.close(ignored);
                start_accept();
                return;
            }
            http_log().debug(
                "Resetting the connection that waited longest, for a new one beyond the {} open "
                "at once",
                settings.max_connections);
            longest->reset();
        }
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
        connections.push_back(connection);
        connection->start();
        start_accept();
    });
}

std::shared_ptr<Connection> BoundServer::Impl::longest_waiting() const {
    std::shared_ptr<Connection> longest;
    for (const auto& weak : connections) {
        auto connection = weak.lock();
        if (connection && !connection->closed() &&
            (!longest || connection->waiting_since() < longest->waiting_since()))
            longest = std::move(connection);
    }
    return longest;
}

// Whether a connection waits in the listener's queue, without taking it.
bool BoundServer::Impl::connection_waiting() {
    pollfd polled{acceptor.native_handle(), POLLIN, 0};
    return ::poll(&polled, 1, 0) > 0 && (polled.revents & POLLIN);
}

void BoundServer::Impl::end_for_good(std::string_view what, const asio::error_code& error) {
    http_log().error("The callback server ends: {}: {}", what, error.message());
    asio::error_code ignored;
    acceptor.close(ignored);
    io.stop();
}

void BoundServer::Impl::begin_shutdown() {
    if (shutting_down)
        return;
    shutting_down = true;
    log().info("Auth server shutdown signal received");
    asio::error_code ignored;
    acceptor.close(ignored);
    pause_timer.cancel();
    for (const auto& weak : connections)
        if (auto connection = weak.lock(); connection && connection->idle())
            connection->close();
    if (open == 0)
        return;
    drain_timer.expires_after(settings.drain_timeout);
    drain_timer.async_wait([this](const asio::error_code& error) {
        if (error)
            return;
        http_log().warn("Closing {} connection(s) still open after the drain time", open);
        for (const auto& weak : connections)
            if (auto connection = weak.lock())
                connection->close();
    });
}

void BoundServer::Impl::connection_closed() {
    --open;
    if (shutting_down && open == 0)
        drain_timer.cancel();
}

BoundServer::BoundServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

BoundServer::~BoundServer() = default;

const std::string& BoundServer::local_address() const {
    return m_impl->address;
}

Result<std::unique_ptr<BoundServer>, ListenerError> BoundServer::bind(std::uint16_t port,
                                                                      Routes routes,
                                                                      ServerSettings settings) {
    auto impl = std::make_unique<Impl>();
    impl->routes = std::move(routes);
    impl->settings = settings;
    auto& acceptor = impl->acceptor;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    asio::error_code error;
    acceptor.open(endpoint.protocol(), error);
    // Address reuse lets the port be bound while connections of an earlier server close; it
    // never lets two listeners share it (that would need SO_REUSEPORT, which is not set).
    if (!error)
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error)
        acceptor.non_blocking(true, error);
    tcp::endpoint bound;
    if (!error)
        bound = acceptor.local_endpoint(error);
    if (error) {
        asio::error_code ignored;
        acceptor.close(ignored);
        return ListenerError{.text = "error creating server listener: " + error.message(),
                             .address_in_use = error == asio::error::address_in_use};
    }
    impl->address = bound.address().to_string() + ":" + std::to_string(bound.port());
    return std::unique_ptr<BoundServer>(new BoundServer(std::move(impl)));
}

void BoundServer::serve(ShutdownReceiver shutdown) {
    Impl& impl = *m_impl;
    // Registered before the first accept, so a signal sent before this task ran is seen first.
    shutdown.on_signal([&impl] { asio::post(impl.io, [&impl] { impl.begin_shutdown(); }); });
    asio::post(impl.io, [&impl] {
        if (!impl.shutting_down)
            impl.start_accept();
    });
    impl.io.run();
}

}  // namespace velto::auth_server
