// velto-fake-backend [script.json | -]
// Serves the fake backend on 127.0.0.1 and a free port, scripted by a JSON file (or standard
// input with "-"). Prints the port on the first line of standard output, then one JSON line per
// request received (its body only when at most 64 KiB; always its size). Runs until SIGTERM or
// SIGINT, or, with a script file, until standard input closes; there each line "release" on
// standard input lets every held reply go on.
//
// Script: {"routes": {"POST /api/chat": {"status": 200, "body": "...", "lines": ["data: ..."],
//          "contentLength": true, "contentType": "...", "splits": [..], "gapMs": 5,
//          "stalls": [n], "dropAt": n, "stallHead": false, "headers": {"Name": "value"}}}}
// A route may name a list of such replies instead: its requests take them in turn, the last one
// answering every later request. "stallHead": true holds a reply until "release".

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "fake_backend.hpp"
#include "records/json.hpp"

using velto::fakes::FakeBackend;
using velto::fakes::Reply;
using velto::records::json;

namespace {

bool read_reply(const json& spec, Reply& reply, std::string& error) {
    if (!spec.is_object()) {
        error = "a route's script must be an object";
        return false;
    }
    try {
        if (spec.contains("status"))
            reply.status = spec.at("status").get<int>();
        if (spec.contains("body"))
            reply.body = spec.at("body").get<std::string>();
        if (spec.contains("lines"))
            reply.body =
                velto::fakes::stream_body(spec.at("lines").get<std::vector<std::string>>());
        if (spec.contains("contentLength"))
            reply.content_length = spec.at("contentLength").get<bool>();
        if (spec.contains("contentType"))
            reply.content_type = spec.at("contentType").get<std::string>();
        if (spec.contains("splits"))
            reply.splits = spec.at("splits").get<std::vector<std::size_t>>();
        if (spec.contains("gapMs"))
            reply.piece_gap = std::chrono::milliseconds(spec.at("gapMs").get<int>());
        if (spec.contains("stalls"))
            reply.stalls = spec.at("stalls").get<std::vector<std::size_t>>();
        if (spec.contains("dropAt"))
            reply.drop_at = spec.at("dropAt").get<std::size_t>();
        if (spec.contains("stallHead"))
            reply.stall_head = spec.at("stallHead").get<bool>();
        if (spec.contains("headers"))
            for (const auto& [name, value] : spec.at("headers").items())
                reply.headers.emplace_back(name, value.get<std::string>());
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string text;
    const bool from_stdin = argc < 2 || std::string_view(argv[1]) == "-";
    if (from_stdin) {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream file(argv[1], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "velto-fake-backend: cannot read %s\n", argv[1]);
            return 2;
        }
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    json script = json::object();
    if (!text.empty()) {
        auto parsed = velto::records::parse_json(text);
        if (!parsed) {
            std::fprintf(stderr, "velto-fake-backend: bad script: %s\n",
                         parsed.error().message.c_str());
            return 2;
        }
        script = std::move(parsed).value();
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread made after this inherits it

    FakeBackend fake;
    if (fake.port() <= 0) {
        std::fprintf(stderr, "velto-fake-backend: cannot listen\n");
        return 1;
    }
    if (script.is_object() && script.contains("routes") && script["routes"].is_object()) {
        for (const auto& [route, spec] : script["routes"].items()) {
            const json specs = spec.is_array() ? spec : json::array({spec});
            std::vector<Reply> replies;
            for (const auto& one : specs) {
                Reply reply = FakeBackend::default_reply(route);
                std::string error;
                if (!read_reply(one, reply, error)) {
                    std::fprintf(stderr, "velto-fake-backend: route %s: %s\n", route.c_str(),
                                 error.c_str());
                    return 2;
                }
                replies.push_back(std::move(reply));
            }
            if (replies.empty()) {
                std::fprintf(stderr, "velto-fake-backend: route %s: an empty list\n",
                             route.c_str());
                return 2;
            }
            fake.script_sequence(route, std::move(replies));
        }
    }
    static std::mutex out_mutex;
    fake.on_request([](const velto::fakes::RecordedRequest& request) {
        json headers = json::array();
        for (const auto& [name, value] : request.headers)
            headers.push_back(json::array({name, value}));
        json line = {{"method", request.method},
                     {"path", request.path},
                     {"query", request.query},
                     {"headers", headers},
                     {"bodySize", request.body.size()}};
        // Large bodies (uploads) are reported by size only.
        if (request.body.size() <= 65'536)
            line["body"] = request.body;
        std::lock_guard lock(out_mutex);
        std::string out = velto::records::dump_json(line);
        out += '\n';
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    });
    {
        std::lock_guard lock(out_mutex);
        std::printf("%d\n", fake.port());
        std::fflush(stdout);
    }
    if (!from_stdin) {
        std::thread([&fake] {
            for (std::string line; std::getline(std::cin, line);) {
                if (line == "release")
                    fake.release_stalls();
            }
            kill(getpid(), SIGTERM);
        }).detach();
    }
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
