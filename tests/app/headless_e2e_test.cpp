#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "records/json.hpp"
#include "tests/support/headless_client.hpp"

namespace velto::test {
namespace {

std::unique_ptr<HeadlessClient> start_app(HeadlessStartOptions options = {}) {
    auto started = HeadlessClient::start(std::move(options));
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
    return started ? std::move(started).value() : nullptr;
}

TEST(ShellHeadless, StartupArgsLogsAndStamp) {
    auto app = start_app({.args = {"--flag", "msalabc://auth?code=secret#x"}});
    ASSERT_TRUE(app);
    auto args = app->call("get_startup_args");
    ASSERT_TRUE(args.ok) << args.error << app->log_text();
    ASSERT_EQ(args.value.size(), 3u);
    EXPECT_EQ(args.value[0], headless_program());
    EXPECT_EQ(args.value[1], "--flag");
    EXPECT_EQ(args.value[2], "msalabc://auth?code=secret#x");
    auto event = app->wait_event("startup-args");
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, args.value);

    auto link = app->call("get_startup_deep_link");
    EXPECT_EQ(link.value, "msalabc://auth?code=secret#x");
    auto received = app->wait_event("deep-link-received");
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, "msalabc://auth?code=secret#x");

    auto status = app->finish();
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(status->code, 0);
    std::string log = app->log_text();
    for (const char* line : {
             "INFO Velto: Version written to registry",
             "INFO Velto::state::app_state: LLM components initialized",
             "INFO Velto: Azure API integration initialized",
             "INFO Velto: Auth server state initialized",
             "INFO Velto: Deep link detected at startup",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    std::string expected_args = "INFO Velto: Command line args: [\"" + headless_program() +
                                "\", \"--flag\", \"msalabc://auth***\"]";
    EXPECT_NE(log.find(expected_args), std::string::npos) << log;
    EXPECT_NE(
        log.find("DEBUG: JavaScript requested startup deep link: Some(\"msalabc://auth***\")"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("DEBUG: JavaScript requested startup args: [\""), std::string::npos) << log;
    // Set-up logs in its order.
    std::size_t previous = 0;
    for (const char* line :
         {"LLM components initialized", "Azure API integration initialized",
          "Auth server state initialized", "Command line args:", "Deep link detected at startup"}) {
        auto at = log.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_GT(at, previous) << line << " is out of order\n" << log;
        previous = at;
    }
    // The sign-in code never reaches the log.
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_TRUE(app->stray_lines().empty());
    // The registry stamp landed in the private registry folder.
    EXPECT_TRUE(std::filesystem::exists(app->world() + "/hkcu"));
}

// A `.env` in the working folder sets the system's own settings only: the registry's folder
// (a test switch) stays as the real environment has it.
TEST(ShellHeadless, AnEnvFileCannotMoveTheRegistry) {
    std::string folder = make_temp_folder("velto-dotenv");
    ASSERT_FALSE(folder.empty());
    {
        std::ofstream file(folder + "/.env");
        file << "VELTO_REGISTRY_HKCU=" << folder << "/hkcu-from-file\n"
             << "VELTO_UPDATE_URL=https://updates.invalid/manifest.json\n";
    }
    std::filesystem::permissions(
        folder + "/.env", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace);
    {
        auto app = start_app(
            {.environment = {{"VELTO_REGISTRY_HKCU", std::nullopt}}, .working_directory = folder});
        ASSERT_TRUE(app);
        // Answered once set-up ran, so the stamp has been written by now.
        ASSERT_TRUE(app->call("get_startup_args").ok);
        EXPECT_FALSE(std::filesystem::exists(folder + "/hkcu-from-file"));
    }
    remove_tree(folder);
}

TEST(ShellHeadless, InvalidUtf8ArgumentsArriveLossily) {
    auto app = start_app({.args = {std::string("caf\xe9"), std::string("ok\xc3\xa9")}});
    ASSERT_TRUE(app);
    auto args = app->call("get_startup_args");
    ASSERT_TRUE(args.ok) << args.error;
    EXPECT_EQ(args.value[1], "caf\xef\xbf\xbd");
    EXPECT_EQ(args.value[2], "ok\xc3\xa9");
}

TEST(ShellHeadless, SecondLaunchHandsOverAndExitsZero) {
    auto first = start_app({.args = {}});
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->call("get_startup_args").ok);  // the first one is up and serving
    // Minimized, so the focus request of a deep link shows: the headless back end's focus
    // operation brings a minimized window back.
    ASSERT_TRUE(first->call("minimize_window").ok);

    const std::vector<std::vector<std::string>> launches = {
        {"plain", "args"},
        {"velto:///auth/callback?code=1", "x", "MSALabc://auth#t"},
    };
    for (const auto& launch : launches) {
        std::string cwd = first->world() + "/data";
        auto second =
            start_app({.args = launch, .working_directory = cwd, .world = first->world()});
        ASSERT_TRUE(second);
        auto status = second->finish();
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(status->code, 0) << second->log_text();
        EXPECT_TRUE(second->events().empty()) << "the second process ran the application";

        auto forwarded = first->wait_event("single-instance-args");
        ASSERT_TRUE(forwarded) << first->log_text();
        std::vector<std::string> expected = {headless_program()};
        expected.insert(expected.end(), launch.begin(), launch.end());
        EXPECT_EQ(*forwarded, json(expected));
        // The focus request follows the events; look again until it shows (or time runs out).
        bool has_link = launch.size() > 2;
        bool minimized = true;
        auto deadline = std::chrono::steady_clock::now() +
                        (has_link ? hang_bound() : std::chrono::milliseconds(0));
        do {
            auto window = first->query("window_state", "main");
            ASSERT_TRUE(window.ok) << window.error;
            minimized = window.value["minimized"].get<bool>();
        } while (has_link && minimized && std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(minimized, !has_link) << (has_link ? "a deep link did not focus the window"
                                                     : "a plain launch focused the window");
    }
    // Only the links of the second launch reach the page as deep links, in order.
    for (const char* link : {"velto:///auth/callback?code=1", "MSALabc://auth#t"}) {
        auto received = first->wait_event("deep-link-received");
        ASSERT_TRUE(received);
        EXPECT_EQ(*received, link);
    }
    EXPECT_EQ(first->event_count("deep-link-received"), 2u);
    // The start-up link is not changed by a second launch.
    EXPECT_TRUE(first->call("get_startup_deep_link").value.is_null());
    std::string log = first->log_text();
    EXPECT_NE(log.find("Single instance callback triggered"), std::string::npos);
    EXPECT_NE(log.find("Deep link detected in existing instance"), std::string::npos);
    EXPECT_EQ(log.find("code=1"), std::string::npos) << log;
}

TEST(ShellHeadless, ShellCommandsAnswerAsThePageExpects) {
    auto app = start_app();
    ASSERT_TRUE(app);
    struct Case {
        std::string command;
        json args;
        std::optional<std::string> window;
        bool ok;
        json value;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"toggle_devtools",
         json::object(),
         {},
         false,
         nullptr,
         "DevTools not available in production builds"},
        {"toggle_maximize", json::object(), {}, true, true, ""},
        {"toggle_maximize", json::object(), {}, true, false, ""},
        {"minimize_window", json::array(), {}, true, nullptr, ""},
        {"get_startup_deep_link", json::object(), {}, true, nullptr, ""},
        {"Toggle_devtools",
         json::object(),
         {},
         false,
         nullptr,
         "Command Toggle_devtools not found"},
        {"get_startup_args ",
         json::object(),
         {},
         false,
         nullptr,
         "Command get_startup_args  not found"},
    };
    for (const auto& c : cases) {
        auto answer = app->call(c.command, c.args, {.window = c.window});
        EXPECT_EQ(answer.ok, c.ok) << c.command << ": " << answer.error;
        if (c.ok)
            EXPECT_EQ(answer.value, c.value) << c.command;
        else
            EXPECT_EQ(answer.error, c.error) << c.command;
    }
    auto devtools_bytes = app->call_bytes("toggle_devtools", "AQID");
    EXPECT_EQ(devtools_bytes.error, "DevTools not available in production builds");
    auto state = app->query("window_state", "main");
    ASSERT_TRUE(state.ok) << state.error;
    EXPECT_TRUE(state.value["minimized"].get<bool>());

    // Closing the only window ends the process with exit code 0.
    auto closed = app->call("close_window");
    EXPECT_TRUE(closed.ok) << closed.error;
    auto status = app->finish();
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(status->code, 0);
}

// The page hands every clicked web link to this command, so a link in a reply may be as long as
// the reply; the old matcher overflowed its stack at some tens of kilobytes.
TEST(ShellHeadless, LongLinksAreAnsweredAndTheApplicationStays) {
    auto app = start_app();
    ASSERT_TRUE(app);
    const std::string tail(2u << 20, 'b');
    std::vector<std::string> opened;
    for (std::string_view prefix : {"https://a", "http://a", "mailto:a", "tel:1"}) {
        opened.push_back(std::string(prefix) + tail);
        auto answer = app->call("plugin:shell|open", {{"path", opened.back()}});
        EXPECT_TRUE(answer.ok) << prefix << ": " << answer.error.substr(0, 200);
    }
    const std::string refused = "ftp://a" + tail;
    auto answer = app->call("plugin:shell|open", {{"path", refused}});
    EXPECT_FALSE(answer.ok);
    // The refusal quotes the first KiB of the target.
    EXPECT_EQ(answer.error, "opening " + refused.substr(0, 1024) + "\u2026 is not allowed");
    auto seen = app->query("opened_externally");
    ASSERT_TRUE(seen.ok) << seen.error;
    EXPECT_EQ(seen.value, json(opened));
    auto status = app->finish();
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(status->code, 0);
}

// A page may open links for as long as it runs: only the latest are kept for the query, at most
// sixteen and 16 MiB of them (20 links of 8 MiB kept 208 MiB).
TEST(ShellHeadless, OnlyTheLatestOpenedLinksAreKept) {
    auto app = start_app();
    ASSERT_TRUE(app);
    // Each link by its start and size, so that a failure does not print megabytes.
    const auto named = [](const std::vector<std::string>& links) {
        std::vector<std::string> names;
        for (const std::string& link : links)
            names.push_back(link.substr(0, 24) + " (" + std::to_string(link.size()) + ")");
        return names;
    };
    std::vector<std::string> opened;
    const auto open_and_query = [&](const std::vector<std::string>& links) {
        for (const std::string& link : links) {
            EXPECT_TRUE(app->call("plugin:shell|open", {{"path", link}}).ok);
            opened.push_back(link);
        }
        const Answer kept = app->query("opened_externally");
        EXPECT_TRUE(kept.ok) << kept.error;
        return named(kept.value.get<std::vector<std::string>>());
    };
    const auto latest = [&](std::size_t count) {
        return named(std::vector<std::string>(opened.end() - static_cast<std::ptrdiff_t>(count),
                                              opened.end()));
    };
    std::vector<std::string> small;
    for (int i = 0; i < 20; ++i)
        small.push_back("https://example.com/" + std::to_string(i));
    auto kept = open_and_query(small);
    EXPECT_EQ(kept, latest(16));
    // Four of these are past 16 MiB by their prefixes.
    std::vector<std::string> large;
    for (char c : {'a', 'b', 'c', 'd', 'e'})
        large.push_back("https://" + std::string(4u << 20, c));
    kept = open_and_query(large);
    EXPECT_EQ(kept, latest(3));
    // The newest stays whatever its size.
    kept = open_and_query({"https://" + std::string(17u << 20, 'f')});
    EXPECT_EQ(kept, latest(1));
}

// When the protocol's stream cannot be made (standard output open for reading only), its
// duplicated descriptor is not left open.
TEST(ShellHeadless, AnOutputThatCannotBeWrittenLeavesNoDescriptor) {
    const std::string folder = make_temp_folder("velto-stdout");
    ASSERT_FALSE(folder.empty());
    const std::string target = folder + "/read-only";
    std::ofstream(target) << "";
    {
        auto app = start_app({.program = "/bin/sh",
                              .args = {"-c", "exec \"$0\" 1<\"$1\"", headless_program(), target}});
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->wait_log("Version written to registry")) << app->log_text();
        std::vector<std::string> onto_target;
        const std::string fds = "/proc/" + std::to_string(app->pid()) + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(fds)) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error) == target)
                onto_target.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(onto_target, std::vector<std::string>{"1"});
    }
    remove_tree(folder);
}

// The desktop is handed the target as a C string: one holding a NUL would open only what comes
// before it, a line break or another control character would change what it says.
TEST(ShellHeadless, ALinkHoldingAControlCharacterIsRefused) {
    auto app = start_app();
    ASSERT_TRUE(app);
    for (const std::string& link :
         {std::string("https://example.com/a\0b", 23), std::string("https://example.com/a\nb"),
          std::string("https://example.com/a\rb"), std::string("https://example.com/a\tb"),
          std::string("mailto:a\x1b[0m"), std::string("https://example.com/a\x7f"),
          std::string("https://example.com/a\u0085b"), std::string("tel:1\u009b")}) {
        auto answer = app->call("plugin:shell|open", {{"path", link}});
        EXPECT_FALSE(answer.ok) << json(link).dump();
        EXPECT_EQ(answer.error, "opening " + link + " is not allowed") << json(link).dump();
    }
    const std::string clean = "https://example.com/a\u00e9b";
    auto answer = app->call("plugin:shell|open", {{"path", clean}});
    EXPECT_TRUE(answer.ok) << answer.error;
    auto seen = app->query("opened_externally");
    ASSERT_TRUE(seen.ok) << seen.error;
    EXPECT_EQ(seen.value, json::array({clean}));
}

TEST(ShellHeadless, UpdateCheckTriggerAndCleanEnd) {
    auto app = start_app({.environment = {{"VELTO_UPDATE_CHECK_DELAY_MS", "100"}}});
    ASSERT_TRUE(app);
    auto fired = app->wait_event("check-updates-on-startup");
    ASSERT_TRUE(fired);
    EXPECT_TRUE(fired->is_null());
    // The task logs its last line after the event has gone out; the end of input must not
    // overtake it.
    EXPECT_TRUE(app->wait_log("check-updates-on-startup event emitted successfully"))
        << app->log_text();
    auto status = app->finish();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(app->event_count("check-updates-on-startup"), 1u);
    std::string log = app->log_text();
    EXPECT_NE(log.find("Emitting check-updates-on-startup event..."), std::string::npos);
    EXPECT_NE(log.find("check-updates-on-startup event emitted successfully"), std::string::npos);
}

TEST(ShellHeadless, SystemPromptVersionAnswersAtOnce) {
    auto app = start_app();
    ASSERT_TRUE(app);
    auto answer = app->call("get_system_prompt_version");
    if (!answer.ok && answer.error == "Command get_system_prompt_version not found")
        GTEST_SKIP() << "the tool-server command table is not assembled in this build";
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, "V2");
    EXPECT_EQ(app->call_bytes("get_system_prompt_version", "").value, "V2");
}

TEST(ShellHeadless, BadInputLinesAreReportedNotFatal) {
    auto app = start_app();
    ASSERT_TRUE(app);
    auto answer = app->call("get_startup_deep_link");
    ASSERT_TRUE(answer.ok);
    auto bad_bytes = app->call_bytes("toggle_devtools", "not base64!");
    EXPECT_NE(bad_bytes.error.find("base64"), std::string::npos) << bad_bytes.error;
    EXPECT_TRUE(app->call("get_startup_args").ok);
}

// A line that cannot be read is answered with its id whenever the line is well-formed up to
// and through it, so that a client can tell which call failed; without one otherwise. The error
// is the reader's own.
TEST(ShellHeadless, AnUnreadableLineIsAnsweredWithItsId) {
    auto app = start_app();
    ASSERT_TRUE(app);
    struct Case {
        std::string line;  // {} stands for the id
        bool answered;     // by the id, else as a line without one
    };
    const Case cases[] = {
        {R"({"id":{},"cmd":"get_startup_args","args":[1,,2]})", true},
        {R"({"cmd":"get_startup_args","id":{},"args":{"k":tru}})", true},
        {R"({"id":{},"cmd":"get_startup_args")", true},
        {"{\"id\":{},\"cmd\":\"get_startup_args\xff\"}", true},
        {R"({"id":"x","id":{},"args":})", true},
        {R"({"cmd":"get_startup_args","args":[1,,2],"id":{}})", false},
        {R"({"id":[{},"cmd":"get_startup_args"})", false},
    };
    std::vector<std::int64_t> ids;
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        ids.push_back(app->reserve_id());
        lines.push_back(c.line);
        lines.back().replace(lines.back().find("{}"), 2, std::to_string(ids.back()));
        app->send_line(lines.back());
    }
    // Every line before it has been answered when a later call is: the input is read in order.
    ASSERT_TRUE(app->call("get_startup_args").ok);
    std::vector<std::string> unanswered;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto failure = records::parse_json(lines[i]);
        ASSERT_FALSE(failure.ok()) << lines[i];
        const Answer answer = app->wait_answer(ids[i], std::chrono::milliseconds(0));
        if (cases[i].answered) {
            EXPECT_FALSE(answer.ok) << lines[i];
            EXPECT_EQ(answer.error,
                      "host refused the line: " + records::dump_json(failure.error().message))
                << lines[i];
        } else {
            EXPECT_EQ(answer.error, "no answer to call " + std::to_string(ids[i]) + " in time");
            unanswered.push_back(records::dump_json(json{{"error", failure.error().message}}));
        }
    }
    EXPECT_EQ(app->stray_lines(), unanswered);
}

}  // namespace
}  // namespace velto::test

namespace velto::test {
namespace {

// Refused at start, with the setting and the URL parser's (or the rule's) reason.
TEST(ShellHeadless, AnUnusableBackendAddressIsFatal) {
    const std::vector<std::pair<std::string, std::string>> addresses = {
        {"http://example.com", "http is allowed only to a loopback address"},
        {"ftp://host", "it must be an https URL"},
        {"not a url", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://[::1", "invalid IPv6 address"},
        {"https://[::1]:99999", "invalid port number"},
        {"https://bad host", "invalid international domain name"},
        {"https://[zz]", "invalid IPv6 address"},
    };
    for (const auto& [address, reason] : addresses) {
        auto app = start_app({.environment = {{"VELTO_API_URL", address}}});
        ASSERT_TRUE(app);
        auto status = app->finish();
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(status->code, 101) << address;
        EXPECT_NE(app->log_text().find("Failed to create the backend client: VELTO_API_URL \"" +
                                       address + "\" is not a usable backend address: " + reason),
                  std::string::npos)
            << address << "\n"
            << app->log_text();
    }
}

}  // namespace
}  // namespace velto::test

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/single_instance.hpp"

namespace velto::test {
namespace {

// A same-user peer may send any bytes as arguments; the page receives them as UTF-8.
TEST(ShellHeadless, ForwardedBytesReachThePageAsUtf8) {
    auto app = start_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->call("get_startup_args").ok);
    auto launch = platform::encode_launch({"/x\xff", {"velto", std::string("bad\xff\xfe"), "ok"}});
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = app->world() + "/instance/instance.sock";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, launch.data(), launch.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(launch.size()));
    char ack = 0;
    EXPECT_EQ(::recv(fd, &ack, 1, 0), 1);
    ::close(fd);
    auto forwarded = app->wait_event("single-instance-args");
    ASSERT_TRUE(forwarded) << app->log_text();
    EXPECT_EQ(*forwarded, json({"velto", "bad\xef\xbf\xbd\xef\xbf\xbd", "ok"}));
    auto status = app->finish();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->code, 0) << app->log_text();
}

}  // namespace
}  // namespace velto::test
