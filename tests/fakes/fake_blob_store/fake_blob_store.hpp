#pragma once
// A stand-in for the release blob storage: an HTTPS server on 127.0.0.1 (port 443 inside a
// private network namespace, see tests/support/netns) serving scripted blobs and recording
// the paths asked for and the host each request named.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velto::fakes {

struct Blob {
    enum class Mode {
        whole,  // the body as it is
        stall,  // half the body, then nothing until the store stops
        cut,    // a Content-Length beyond the body, then the connection closes
        large,  // `length` bytes made while they are sent, never held whole (the body repeated)
    };
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    Mode mode = Mode::whole;
    std::uint64_t length = 0;  // large only
};

class FakeBlobStore {
public:
    FakeBlobStore(const std::string& cert_file, const std::string& key_file, int port = 443);
    ~FakeBlobStore();
    FakeBlobStore(const FakeBlobStore&) = delete;
    FakeBlobStore& operator=(const FakeBlobStore&) = delete;

    bool listening() const;
    void put(const std::string& path, Blob blob);
    std::vector<std::string> requests() const;
    // The Host header of each request, in the order of requests().
    std::vector<std::string> hosts() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velto::fakes
