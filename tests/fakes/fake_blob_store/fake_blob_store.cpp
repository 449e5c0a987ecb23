/*
 * Serves a scripted map of paths to blobs over HTTPS, on a thread the constructor starts once the
 * port is bound. One catch-all GET handler logs the request, copies the blob under the mutex and
 * answers after letting the lock go. Tests fill the map and read the logs under that same mutex.
 * Destruction raises a stop flag before joining, because a stalled response waits for it.
 */
#include "fake_blob_store/fake_blob_store.hpp"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velto::fakes {

struct FakeBlobStore::Impl {
    explicit Impl(const std::string& cert, const std::string& key)
        : server(cert.c_str(), key.c_str()) {}
    httplib::SSLServer server;
    // Guards stopping, blobs, requests and hosts. The bound flag needs no lock: it is written
    // before the server thread starts.
    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    bool bound = false;
    std::map<std::string, Blob> blobs;
    std::vector<std::string> requests;
    std::vector<std::string> hosts;
    std::thread thread;
};

FakeBlobStore::FakeBlobStore(const std::string& cert_file, const std::string& key_file, int port)
    : m_impl(std::make_unique<Impl>(cert_file, key_file)) {
    auto* impl = m_impl.get();
    impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        Blob blob;
        {
            std::lock_guard lock(impl->mutex);
            // Path and host are logged under one lock, before the lookup, so the two lists stay
            // aligned and unknown paths are recorded too.
            impl->requests.push_back(req.path);
            impl->hosts.push_back(req.get_header_value("Host"));
            auto it = impl->blobs.find(req.path);
            if (it == impl->blobs.end()) {
                res.status = 404;
                res.set_content("BlobNotFound", "text/plain");
                return;
            }
            // Copied so that sending needs no lock; a later put() does not change a response
            // already under way.
            blob = it->second;
        }
        res.status = blob.status;
        for (const auto& [name, value] : blob.headers)
            res.set_header(name, value);
        // Content providers run after this handler has returned, when the local blob is gone, so
        // they share ownership of the body.
        auto body = std::make_shared<std::string>(blob.body);
        switch (blob.mode) {
            case Blob::Mode::whole:
                res.set_content(*body, "application/octet-stream");
                break;
            case Blob::Mode::stall:
                res.set_content_provider(
                    body->size(), "application/octet-stream",
                    [impl, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset == 0)
                            return sink.write(body->data(), body->size() / 2);
                        // With a 10-byte body the first call sent 5 bytes; the call at offset 5
                        // waits here, and false then ends the response short.
                        std::unique_lock lock(impl->mutex);
                        impl->stopping_cv.wait(lock, [impl] { return impl->stopping; });
                        return false;
                    });
                break;
            case Blob::Mode::large:
                res.set_content_provider(
                    blob.length, "application/octet-stream",
                    [body, length = blob.length](std::size_t offset, std::size_t,
                                                 httplib::DataSink& sink) {
                        // An empty body would make the modulo below divide by zero.
                        if (body->empty())
                            return false;
                        // With body "abc" and length 8, offsets 0 and 3 send three bytes each, and
                        // offset 6 sends the last two.
                        const std::size_t at = offset % body->size();
                        const std::size_t n =
                            std::min<std::uint64_t>(body->size() - at, length - offset);
                        return sink.write(body->data() + at, n);
                    });
                break;
            case Blob::Mode::cut:
                res.set_content_provider(
                    body->size() + 100, "application/octet-stream",
                    [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset == 0)
                            return sink.write(body->data(), body->size());
                        return false;
                    });
                break;
        }
    });
    impl->bound = impl->server.bind_to_port("127.0.0.1", port);
    if (impl->bound)
        impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
}

FakeBlobStore::~FakeBlobStore() {
    {
        // Setting the flag under the mutex keeps a provider from missing the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->stopping_cv.notify_all();
    m_impl->server.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

bool FakeBlobStore::listening() const {
    return m_impl->bound;
}

void FakeBlobStore::put(const std::string& path, Blob blob) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->blobs[path] = std::move(blob);
}

std::vector<std::string> FakeBlobStore::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

std::vector<std::string> FakeBlobStore::hosts() const {
    // This copy is separate from the one requests() takes, so a request arriving between the two
    // calls shows up in the later one only.
    std::lock_guard lock(m_impl->mutex);
    return m_impl->hosts;
}

}  // namespace velto::fakes
