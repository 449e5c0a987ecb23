// velto-headless: the application on the headless back end, driven by JSON lines.
//
// Standard input, one JSON object per line:
//   {"id": ID, "cmd": "name", "args": {...}}      a page call; "args" absent means {}
//   {"id": ID, "cmd": "name", "bytes": "BASE64"}  the same with a raw-bytes payload, decoded
//                                                 as it is read
//     optional on both: "window": "label" (default "main"; "" for a caller that is no
//     window's webview), "origin": "..." (default the application's own content origin) and
//     "headers": {"name": "text", ...}, the call's request headers (names in any case), where
//     a bytes call carries its other arguments: plugin:fs|write_file takes "path"
//     (percent-encoded) and "options" (JSON text) there
//     a line holds at most fw::max_call_values (4000000) values, every null, boolean, number,
//     string, array and object once; one with more is refused as unusable ("more than 4000000
//     values at line 1 column N") before any of it is read into a tree
//   {"dialog": {"kind": "file"|"files"|"folder"|"save"|"cancel"|"message",
//               "path": "...", "paths": ["...", ...], "confirmed": true|false}}
//                                                 appends one answer to the dialog script;
//                                                 the next dialog of that kind takes it
//                                                 ("paths": the answer of a multiple pick)
//   {"id": ID, "query": "dialog_requests"}        the dialogs asked for so far
//   {"id": ID, "query": "opened_externally"}      the URLs and paths opened so far, oldest
//                                                 first: the latest 16 (at most 16 MiB of them,
//                                                 the newest whatever its size)
//   {"id": ID, "query": "window_state", "window": "main"}
//                                                 {maximized, minimized, visible, focused,
//                                                  always_on_top} of a window
// Standard output, one JSON object per line:
//   {"id": ID, "ok": VALUE} | {"id": ID, "err": "text"} | {"id": ID, "bytes": "BASE64"}
//     a bytes answer's text is written a piece at a time, never held whole
//   {"event": "name", "payload": VALUE}           every emitted event, in order
//     as in the window, events and answers pass through the one UI queue: a call's answer
//     comes after every event emitted before the command answered
//   {"id": ID, "error": "text"}                   an input line that could not be used, with
//                                                 the line's "id" whenever it can be read: from
//                                                 a line that is no JSON (or holds too many
//                                                 values) when the text is well-formed up to
//                                                 and through that member; absent when it
//                                                 cannot be read, null when a call has none
// Logs, and anything else written to standard output, go to standard error. End of input ends
// the process with exit code 0 once the calls still running have answered (at most 30
// seconds); when the application ends by itself (its last window closed) the calls still
// running get 2 seconds to answer.
//
// Arguments are the application's own, with one for tests of ordering, taken out before the
// application sees them: --hold-ui-until-answered makes the UI thread wait after starting each
// call until the command has answered (see HeadlessOptions), so that whether its events come
// before its answer depends on no thread's speed.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/assembly.hpp"
#include "app/env_file.hpp"
#include "app/headless_input.hpp"
#include "app/registry_stamp.hpp"
#include "app/run_application.hpp"
#include "framework/event.hpp"
#include "framework/headless/headless.hpp"
#include "framework/invoke.hpp"
#include "framework/window.hpp"
#include "platform/fd.hpp"
#include "platform/log.hpp"
#include "platform/private_folder.hpp"
#include "platform/process.hpp"
#include "records/base64.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "records/utf8.hpp"

namespace {

using velto::fw::json;
namespace headless = velto::fw::headless;

// The protocol's own stream. Standard output itself is pointed at standard error, so that
// nothing else that writes there (the backend client's console lines, a library, a child
// process) can put a line into the protocol.
class Output {
public:
    Output() {
        velto::platform::Fd fd(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
        if (fd)
            m_stream = fdopen(fd.get(), "w");
        if (m_stream) {
            fd.release();  // the stream's now
            dup2(STDERR_FILENO, STDOUT_FILENO);
        } else {
            m_stream = stdout;
        }
    }

    void line(const json& value) { write_line(text_of(value)); }

    // A line's text with its line feed. Making it may fail (a text the process cannot hold).
    static std::string text_of(const json& value) {
        std::string text = velto::records::dump_json(value);
        text += '\n';
        return text;
    }

    void write_line(std::string_view text) {
        std::lock_guard lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), m_stream);
        std::fflush(m_stream);
    }

    // {"event":"name","payload":VALUE}, as line() writes it, the payload written from where it
    // stands rather than copied into a line's tree first.
    void event_line(const velto::fw::Event& event) {
        std::string text = "{\"event\":";
        velto::records::write_string(text, event.name);
        text += ",\"payload\":";
        velto::records::write_json(text, event.payload);
        text += "}\n";
        write_line(text);
    }

    // {"bytes":"BASE64","id":ID}, as line() writes it, the text made and written a piece at a
    // time.
    void bytes_line(const json& id, const velto::fw::Bytes& bytes) {
        constexpr std::size_t piece = 48 * 1024;  // a multiple of 3: the pieces' texts join
        std::string text = "{\"bytes\":\"";
        text.reserve(piece / 3 * 4 + 16);
        std::lock_guard lock(m_mutex);
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            velto::records::append_base64(
                text, std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
            std::fwrite(text.data(), 1, text.size(), m_stream);
            text.clear();
        }
        text += "\",\"id\":" + velto::records::dump_json(id) + "}\n";
        std::fwrite(text.data(), 1, text.size(), m_stream);
        std::fflush(m_stream);
    }

    void flush() {
        std::lock_guard lock(m_mutex);
        std::fflush(m_stream);
    }

private:
    std::mutex m_mutex;
    std::FILE* m_stream = nullptr;
};

class Pending {
public:
    void add() {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    void done() {
        std::lock_guard lock(m_mutex);
        --m_count;
        m_changed.notify_all();
    }
    template <class Duration>
    void wait_idle(Duration limit) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// A call's answer line, written from the UI queue behind the events the command emitted
// before it, as the window delivers them; dropped unrun (the loop has ended), it is written
// all the same. Writing it cannot fail: its text is made before it is queued.
class QueuedAnswer {
public:
    QueuedAnswer(Output& out, Pending& pending, std::string text)
        : m_out(out), m_pending(pending), m_text(std::move(text)) {}
    // A bytes answer, its text made only as it is written, a piece at a time.
    QueuedAnswer(Output& out, Pending& pending, json id, velto::fw::Bytes bytes)
        : m_out(out), m_pending(pending), m_id(std::move(id)), m_bytes(std::move(bytes)) {}
    QueuedAnswer(const QueuedAnswer&) = delete;
    QueuedAnswer& operator=(const QueuedAnswer&) = delete;
    ~QueuedAnswer() { write(); }

    void write() {
        if (m_written)
            return;
        m_written = true;
        if (m_bytes) {
            m_out.bytes_line(m_id, *m_bytes);
            m_bytes.reset();
        } else {
            m_out.write_line(m_text);
            m_text = {};
        }
        m_pending.done();
    }

private:
    Output& m_out;
    Pending& m_pending;
    std::string m_text;
    json m_id;  // a bytes answer's
    std::optional<velto::fw::Bytes> m_bytes;
    bool m_written = false;
};

const char* kind_name(headless::DialogAnswer::Kind kind) {
    switch (kind) {
        case headless::DialogAnswer::Kind::file:
            return "file";
        case headless::DialogAnswer::Kind::files:
            return "files";
        case headless::DialogAnswer::Kind::folder:
            return "folder";
        case headless::DialogAnswer::Kind::save_path:
            return "save";
        case headless::DialogAnswer::Kind::cancel:
            return "cancel";
        case headless::DialogAnswer::Kind::message:
            return "message";
    }
    return "cancel";
}

std::optional<headless::DialogAnswer> dialog_answer(const json& spec) {
    if (!spec.is_object() || !spec.contains("kind") || !spec["kind"].is_string())
        return {};
    auto kind = spec["kind"].get<std::string>();
    std::string path = spec.contains("path") && spec["path"].is_string()
                           ? spec["path"].get<std::string>()
                           : std::string();
    bool confirmed = spec.contains("confirmed") && spec["confirmed"].is_boolean() &&
                     spec["confirmed"].get<bool>();
    if (kind == "file")
        return headless::DialogAnswer::file(path);
    if (kind == "files") {
        std::vector<std::string> paths;
        if (spec.contains("paths") && spec["paths"].is_array()) {
            for (const auto& entry : spec["paths"]) {
                if (entry.is_string())
                    paths.push_back(entry.get<std::string>());
            }
        }
        return headless::DialogAnswer::files(std::move(paths));
    }
    if (kind == "folder")
        return headless::DialogAnswer::folder(path);
    if (kind == "save")
        return headless::DialogAnswer::save_path(path);
    if (kind == "cancel")
        return headless::DialogAnswer::cancel();
    if (kind == "message")
        return headless::DialogAnswer::message(confirmed);
    return {};
}

std::string text_member(const json& line, const char* key, std::string fallback) {
    if (line.contains(key) && line[key].is_string())
        return line[key].get<std::string>();
    return fallback;
}

// A call's "headers": an object of texts, its names taken in lower case.
std::optional<velto::fw::Headers> headers_of(const json& value) {
    if (!value.is_object())
        return std::nullopt;
    velto::fw::Headers headers;
    for (const auto& [name, text] : value.items()) {
        if (!text.is_string())
            return std::nullopt;
        headers[velto::records::ascii_lower(name)] = text.get<std::string>();
    }
    return headers;
}

json query(const headless::HeadlessBackend& backend, const json& line) {
    auto what = text_member(line, "query", "");
    if (what == "dialog_requests") {
        json list = json::array();
        for (const auto& request : backend.dialog_requests()) {
            json entry = {{"kind", kind_name(request.kind)},
                          {"title", request.title},
                          {"message", request.message}};
            entry["parent"] = request.parent ? json(*request.parent) : json(nullptr);
            list.push_back(std::move(entry));
        }
        return {{"ok", list}};
    }
    if (what == "opened_externally")
        return {{"ok", backend.opened_externally()}};
    if (what == "window_state") {
        auto label = text_member(line, "window", "main");
        auto promise = std::make_shared<std::promise<velto::Result<velto::fw::WindowState>>>();
        auto future = promise->get_future();
        backend.post_to_ui(
            [backend, promise, label] { promise->set_value(backend.window_state(label)); });
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return {{"err", "the UI thread did not answer"}};
        auto state = future.get();
        if (!state)
            return {{"err", state.error().message}};
        return {{"ok",
                 {{"maximized", state->maximized},
                  {"minimized", state->minimized},
                  {"visible", state->visible},
                  {"focused", state->focused},
                  {"always_on_top", state->always_on_top}}}};
    }
    return {{"err", "unknown query `" + what + "`"}};
}

void serve_input(const headless::HeadlessBackend& backend, Output& out, Pending& pending) {
    // Input is read once set-up is over: a task posted now runs after it (and never runs when
    // set-up failed and the loop ended, which breaks the promise).
    if (backend.wait_until_running(std::chrono::seconds(60))) {
        auto settled = std::make_shared<std::promise<void>>();
        auto after_setup = settled->get_future();
        backend.post_to_ui([settled] { settled->set_value(); });
        settled.reset();
        try {
            if (after_setup.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
                after_setup.get();
        } catch (const std::future_error&) {
            return;  // the loop ended during set-up; its exit code stands
        }
    }
    velto::app::InputLines lines(STDIN_FILENO);
    while (auto input = lines.next()) {
        auto parsed = velto::fw::parse_call(input->text);
        if (!parsed) {
            json refusal = {{"error", parsed.error().message}};
            if (auto id =
                    velto::records::readable_member(input->text, "id", velto::fw::max_call_values))
                refusal["id"] = std::move(*id);
            out.line(refusal);
            continue;
        }
        if (!parsed->is_object()) {
            out.line({{"error", "an input line must be a JSON object"}});
            continue;
        }
        json& line = *parsed;
        json id = line.contains("id") ? line["id"] : json(nullptr);
        if (line.contains("dialog")) {
            if (auto answer = dialog_answer(line["dialog"])) {
                backend.script_dialog(std::move(*answer));
                continue;
            }
            json refusal = {
                {"error",
                 "a dialog answer needs a kind: file, files, folder, save, cancel or message"}};
            if (line.contains("id"))
                refusal["id"] = id;
            out.line(refusal);
            continue;
        }
        if (line.contains("query")) {
            json reply = query(backend, line);
            reply["id"] = id;
            out.line(reply);
            continue;
        }
        if (!line.contains("cmd") || !line["cmd"].is_string()) {
            out.line({{"id", id}, {"error", "a call needs \"cmd\""}});
            continue;
        }
        velto::fw::InvokeRequest request{
            .command = line["cmd"].get<std::string>(),
            .payload = json::object(),
            .window_label = text_member(line, "window", "main"),
            .webview_label = {},
            .origin = text_member(line, "origin", std::string(velto::fw::content_origin)),
            .headers = {}};
        if (line.contains("bytes")) {
            if (!input->bytes_error.empty()) {
                out.line({{"id", id}, {"error", input->bytes_error}});
                continue;
            }
            // Taken out as it was read, or else (a name written with escapes) still in the line.
            auto bytes =
                input->bytes ? std::move(input->bytes)
                : line["bytes"].is_string()
                    ? velto::records::decode_base64(line["bytes"].get_ref<const std::string&>())
                    : std::nullopt;
            if (!bytes) {
                out.line({{"id", id}, {"error", "\"bytes\" must be standard base64"}});
                continue;
            }
            request.payload = std::move(*bytes);
        } else if (line.contains("args")) {
            request.payload = std::move(line["args"]);  // a large argument is held once
        }
        if (line.contains("headers")) {
            auto headers = headers_of(line["headers"]);
            if (!headers) {
                out.line({{"id", id}, {"error", "\"headers\" must be an object of texts"}});
                continue;
            }
            request.headers = std::move(*headers);
        }
        pending.add();
        // The answer's text is made here, in the responder: when it cannot be made (more than
        // the process can hold), the answer channel answers the call with that error in its
        // place, as in the window, instead of a failure on the UI thread ending the process.
        backend.invoke(
            std::move(request), [&out, &pending, id, ui = backend](velto::fw::Reply reply) {
                std::shared_ptr<QueuedAnswer> queued;
                if (!reply) {
                    queued = std::make_shared<QueuedAnswer>(
                        out, pending,
                        Output::text_of(json{{"id", id}, {"err", reply.error().message}}));
                } else if (auto* value = std::get_if<json>(&*reply)) {
                    json answer = {{"id", id}};
                    answer["ok"] = std::move(*value);
                    queued = std::make_shared<QueuedAnswer>(out, pending, Output::text_of(answer));
                } else {
                    queued = std::make_shared<QueuedAnswer>(
                        out, pending, id, std::move(std::get<velto::fw::Bytes>(*reply)));
                }
                try {
                    ui.post_to_ui([queued] { queued->write(); });
                } catch (...) {
                    queued->write();  // answered once, if out of turn
                }
            });
    }
    pending.wait_idle(std::chrono::seconds(30));
    backend.exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velto;
    static Output out;  // first: from here on only the protocol reaches the real stdout
    platform::end_child_process_groups_on_termination();
    app::load_environment_file();
    if (auto installed =
            platform::init_logging({.destination = platform::LogDestination::standard_error});
        !installed) {
        std::fprintf(stderr, "%s\n", installed.error().message.c_str());
        return 101;
    }
    app::write_registry_stamp();

    static Pending pending;
    std::vector<char*> arguments;
    bool hold_ui = false;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::string_view(argv[i]) == "--hold-ui-until-answered")
            hold_ui = true;
        else
            arguments.push_back(argv[i]);
    }
    arguments.push_back(nullptr);
    auto backend = headless::HeadlessBackend::create(
        {.on_event = [](const fw::Event& event) { out.event_line(event); },
         .hold_ui_until_answered = hold_ui});

    app::RunOptions options =
        app::application_run_options(static_cast<int>(arguments.size() - 1), arguments.data());
    options.create_backend = [backend] { return backend.backend(); };
    std::thread input;
    options.on_built = [&](const fw::AppHandle&) {
        input = std::thread([backend] { serve_input(backend, out, pending); });
    };
    int code = app::run_application(std::move(options));
    // Calls still finishing when the loop ended (close_window closing the last window) get
    // to write their answers, within a bound.
    pending.wait_idle(std::chrono::seconds(2));
    out.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached tasks (timers, readers) may still run; they end with the process.
    // The tool server and whatever it started end with us; _Exit runs no destructor.
    platform::end_child_process_groups();
    // A temporary folder made fresh for this run goes when it holds nothing.
    platform::remove_fresh_private_folders();
    std::_Exit(code);
}
