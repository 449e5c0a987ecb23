#pragma once
// One running instance per user: the first process listens on a Unix socket in a private
// folder; a later one hands its working directory and arguments over that socket and exits.
//
// Safe forms: the folder is created mode 0700 and refused when it is not ours, not a real
// folder or open to others; both ends check the peer's user id (SO_PEERCRED); a message is
// bounded (1 MiB) and read with a time-out, so a stuck or hostile peer cannot hold us.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fd.hpp"
#include "records/result.hpp"

namespace velto::platform {

struct SecondLaunch {
    std::string working_directory;
    std::vector<std::string> args;  // program path first
    bool operator==(const SecondLaunch&) const = default;
};

struct SingleInstanceOptions {
    // The folder for the lock and the socket: VELTO_INSTANCE_DIR when set, else
    // $XDG_RUNTIME_DIR/velto, else the user's cache folder (cache_dir()/instance).
    std::optional<std::string> folder;
    // How long a hand-over may take: a later launch's wait for the acknowledgement, and the
    // first instance's wait for the message of a launch that has connected. One limit on both
    // sides, so the first never drops a launch that is still within its own (a process starved
    // on a loaded machine can pause between connecting and sending).
    std::chrono::milliseconds handover_timeout{5000};
};

std::string default_instance_folder();

// The wire form: "VELTO1\0" + u32 length (little-endian) + cwd\0arg0\0arg1\0...
std::string encode_launch(const SecondLaunch& launch);
Result<SecondLaunch> decode_launch(std::string_view body);
inline constexpr std::size_t max_launch_message = 1 << 20;

class SingleInstance {
public:
    using Handler = std::function<void(SecondLaunch)>;

    // Becomes the primary instance, or hands `self` to the running one (then primary() is
    // false and the caller should exit with code 0).
    static Result<std::unique_ptr<SingleInstance>> claim(const SingleInstanceOptions& options,
                                                         const SecondLaunch& self);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool primary() const { return m_primary; }
    // Starts answering second launches on a thread of its own; `handler` runs there, once per
    // launch, after the sender got its acknowledgement. Launches that arrive earlier wait.
    void serve(Handler handler);
    const std::string& socket_path() const { return m_socket_path; }

private:
    SingleInstance() = default;
    void serve_loop();
    void serve_one(int connection);

    bool m_primary = false;
    Fd m_lock;
    Fd m_listener;
    Fd m_stop_reader;  // the stop pipe: a byte written ends the serving thread
    Fd m_stop_writer;
    std::chrono::milliseconds m_handover_timeout{};
    std::string m_socket_path;
    Handler m_handler;
    std::thread m_thread;
};

}  // namespace velto::platform
