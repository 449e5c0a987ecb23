/*
 * Runs an httplib server on a background thread, records each GET or POST and answers token
 * requests from one scripted reply. The handler shares the reply, the records, a release counter
 * and a stop flag with the test's thread under one mutex. A single condition variable wakes both a
 * test waiting for requests and a handler holding its answer back. The public constructors lead to
 * a private one, which returns once the server runs or as soon as it finds it cannot listen.
 */
#include "fake_token_endpoint.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velto::fakes {

std::optional<std::string> TokenRequestRecord::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
                // std::tolower is undefined for negative values, which a plain char can hold,
                // hence the casts.
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return value;
    return std::nullopt;
}

struct FakeTokenEndpoint::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    TokenReply reply;
    std::vector<TokenRequestRecord> recorded;
    std::uint64_t releases = 0;
    bool stopping = false;

    void handle(const httplib::Request& request, httplib::Response& response) {
        TokenRequestRecord record{request.method, request.target, {}, request.body};
        for (const auto& [name, value] : request.headers)
            record.headers.emplace_back(name, value);
        TokenReply answer;
        {
            std::unique_lock lock(mutex);
            // Recorded before any stall, so wait_for_requests() can see a request whose answer is
            // still held.
            recorded.push_back(std::move(record));
            // The reply is fixed here: calling script() during a stall does not alter the answer
            // being held.
            answer = reply;
            changed.notify_all();
            if (answer.stall) {
                // A counter rather than a flag: release() frees the handlers already waiting but
                // not later ones. A handler that saw 0 goes on at 1; the next to stall sees 1 and
                // waits for 2.
                const auto seen = releases;
                changed.wait(lock, [&] { return stopping || releases != seen; });
            }
        }
        // Without a '?' find() gives npos and the whole target is kept. Only the end of the path
        // is compared, so any tenant matches.
        const std::string path = request.target.substr(0, request.target.find('?'));
        const bool token_path = request.method == "POST" && path.ends_with("/oauth2/v2.0/token");
        if (!token_path) {
            response.status = 404;
            response.set_content(R"({"error":"not_found"})", "application/json");
            return;
        }
        response.status = answer.status;
        response.set_content(answer.body, answer.content_type);
    }
};

FakeTokenEndpoint::FakeTokenEndpoint()
    : FakeTokenEndpoint(std::make_unique<httplib::Server>(), 0) {}

FakeTokenEndpoint::FakeTokenEndpoint(const std::string& cert_file, const std::string& key_file,
                                     int port)
    : FakeTokenEndpoint(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str()),
                        port) {
    // Set once the delegated constructor is done, with the server possibly running already;
    // authority() is what reads it, not the handler.
    m_tls = true;
}

FakeTokenEndpoint::FakeTokenEndpoint(std::unique_ptr<httplib::Server> server, int port)
    : m_impl(std::make_unique<Impl>()) {
    auto& impl = *m_impl;
    impl.server = std::move(server);
    // An SSLServer is invalid when its certificate or key cannot be loaded.
    if (!impl.server->is_valid())
        return;  // port() stays 0
    auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
        impl.handle(request, response);
    };
    impl.server->Post(".*", handler);
    impl.server->Get(".*", handler);
    if (port == 0) {
        m_port = impl.server->bind_to_any_port("127.0.0.1");
    } else if (impl.server->bind_to_port("127.0.0.1", port)) {
        m_port = port;
    }
    // A failed bind to any port gives a negative number, a failed fixed port leaves 0. No thread
    // is started in either case.
    if (m_port <= 0)
        return;
    impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
    // stop() before the accept loop has started would be lost, so wait for it to run.
    while (!impl.server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeTokenEndpoint::~FakeTokenEndpoint() {
    {
        // Stalled handlers must be woken before the join, which would otherwise wait for them.
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
        m_impl->changed.notify_all();
    }
    if (m_impl->server)
        m_impl->server->stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

std::string FakeTokenEndpoint::authority(std::string_view tenant) const {
    if (m_tls)
        return "https://localhost:" + std::to_string(m_port) + "/" + std::string(tenant);
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + std::string(tenant);
}

void FakeTokenEndpoint::script(TokenReply reply) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->reply = std::move(reply);
}

std::vector<TokenRequestRecord> FakeTokenEndpoint::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded;
}

bool FakeTokenEndpoint::wait_for_requests(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    // The count is the total since construction: with two requests recorded, pass 3 to wait for
    // one more.
    return m_impl->changed.wait_for(lock, timeout,
                                    [&] { return m_impl->recorded.size() >= count; });
}

void FakeTokenEndpoint::release() {
    std::lock_guard lock(m_impl->mutex);
    ++m_impl->releases;
    m_impl->changed.notify_all();
}

}  // namespace velto::fakes
