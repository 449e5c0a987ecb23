// The commands as the page calls them: through the framework's dispatch on the headless back
// end, with scripted dialog answers and the window's recorded state.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_operations/dialogs.hpp"
#include "framework/builder.hpp"
#include "framework/headless/headless.hpp"
#include "records/json.hpp"
#include "tests/support/test_env.hpp"

namespace velto::file_operations {
namespace {
namespace fs = std::filesystem;
using fw::json;
using fw::headless::DialogAnswer;

// Bad JSON fails the test but does not stop it: a fatal ASSERT cannot be used in a function that
// returns a value, so the caller goes on with a default value.
json parse(std::string_view text) {
    auto parsed = records::parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : json();
}

// Each test gets its own application with the file commands and one window, its loop running on a
// second thread. The test's thread plays the page: it sends calls in and blocks until the reply
// comes back.
class FileOperationsCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fw::AppContext context;
        context.config.windows.push_back(fw::WindowSettings{});
        fw::Builder builder;
        builder.commands(file_commands());
        auto app = builder.build(std::move(context), m_backend.backend());
        ASSERT_TRUE(app) << app.error().message;
        // The application must be in place before the thread starts, since the loop runs on this
        // member.
        m_app.emplace(std::move(*app));
        m_loop = std::thread([this] { m_app->run(); });
        // Calls are sent only once the loop runs; the bound turns a hang into a failure.
        ASSERT_TRUE(m_backend.wait_until_running(velto::test::hang_bound()));
    }
    void TearDown() override {
        m_backend.exit(0);
        // TearDown runs even when SetUp failed, and then the thread may never have been started. A
        // started one has to be joined here, because destroying a joinable std::thread terminates
        // the program.
        if (m_loop.joinable())
            m_loop.join();
    }

    // The answer as JSON text, or "error: <text>".
    std::string call(std::string command, std::string_view args, std::string window = "main") {
        auto reply = m_backend.invoke_wait(std::move(command), parse(args), std::move(window));
        if (!reply)
            return "error: " + reply.error().message;
        if (auto* value = std::get_if<json>(&*reply))
            return records::dump_json(*value);
        // A fixed word in place of the content: no test expects it, so a command that answers
        // bytes by mistake fails its comparison.
        return "bytes";
    }
    fw::WindowState window() {
        auto state = m_backend.window_state("main");
        EXPECT_TRUE(state);
        return state ? *state : fw::WindowState{};
    }

    // Members are destroyed in reverse order, so the application built on this back end goes
    // before the back end does.
    fw::headless::HeadlessBackend m_backend = fw::headless::HeadlessBackend::create();
    std::optional<fw::Application> m_app;
    std::thread m_loop;
};

// All cases run in one application, so the back end collects their dialog requests in case order
// and they can be checked by index after the loop.
TEST_F(FileOperationsCommands, FileDialogsAnswerThePathOrNullAndLowerTheWindowAgain) {
    struct Case {
        const char* command;
        const char* args;
        std::optional<DialogAnswer> answer;  // nothing: no script, the dialog cancels
        std::string expected;
    };
    // Missing keys and null keys are both accepted, and a start directory that does not exist
    // still leads to a dialog. The last path holds the byte FF, which is not valid UTF-8; the JSON
    // answer must carry the replacement character U+FFFD, bytes EF BF BD, in its place.
    const std::vector<Case> cases = {
        {"open_file_dialog", "{}", DialogAnswer::file("/work/part.sldprt"),
         "\"/work/part.sldprt\""},
        {"open_file_dialog", "{}", DialogAnswer::cancel(), "null"},
        {"save_file_dialog", "{}", DialogAnswer::save_path("/out/report"), "\"/out/report\""},
        {"save_file_dialog", R"({"defaultName":"report.pdf","fileExtension":"pdf"})",
         DialogAnswer::save_path("/out/report.pdf"), "\"/out/report.pdf\""},
        {"save_file_dialog", R"({"defaultName":null,"fileExtension":null})", std::nullopt, "null"},
        {"open_folder_dialog", R"({"startDirectory":"/tmp"})", DialogAnswer::folder("/tmp/x"),
         "\"/tmp/x\""},
        {"open_folder_dialog", R"({"startDirectory":"/does/not/exist"})",
         DialogAnswer::folder("/home"), "\"/home\""},
        {"open_folder_dialog", "{}", DialogAnswer::cancel(), "null"},
        {"open_file_dialog", "{}",
         DialogAnswer::file("/bad/\xFF"
                            "name"),
         "\"/bad/\xEF\xBF\xBDname\""},
    };
    for (const auto& c : cases) {
        if (c.answer)
            m_backend.script_dialog(*c.answer);
        EXPECT_EQ(call(c.command, c.args), c.expected) << c.command << " " << c.args;
        // The call has returned its reply by now, so this is the state the command left behind. It
        // is checked after cancelled dialogs as well as answered ones.
        auto state = window();
        EXPECT_TRUE(state.visible) << c.command;
        EXPECT_TRUE(state.focused) << c.command;
        EXPECT_FALSE(state.always_on_top) << c.command << ": still on top after the dialog";
    }
    auto requests = m_backend.dialog_requests();
    // A cancelled dialog counts as a request too, hence one per case. The check is fatal because
    // the fixed indexes below rely on the size.
    ASSERT_EQ(requests.size(), cases.size());
    for (const auto& request : requests) {
        EXPECT_EQ(request.title, "");
        // The calling window owns the dialog, so it stays modal to it and above it.
        EXPECT_EQ(request.parent, std::optional<std::string>("main"));
    }
    // Cases 0, 2 and 5 are the first to open a file, save a file and open a folder; a case
    // inserted before them shifts these indexes.
    EXPECT_EQ(requests[0].kind, DialogAnswer::Kind::file);
    EXPECT_EQ(requests[2].kind, DialogAnswer::Kind::save_path);
    EXPECT_EQ(requests[5].kind, DialogAnswer::Kind::folder);
}

// The two calls cover both answers and also two spellings of the dialog type, "info" in lower case
// and "Warning" with a capital, which must both be accepted.
TEST_F(FileOperationsCommands, TheMessageDialogAnswersTheUsersChoice) {
    m_backend.script_dialog(DialogAnswer::message(true));
    EXPECT_EQ(
        call("show_message_dialog", R"({"title":"Saved","message":"Done.","dialogType":"info"})"),
        "true");
    // Scripted after the first call has returned, so each answer belongs to the call that follows
    // it.
    m_backend.script_dialog(DialogAnswer::message(false));
    EXPECT_EQ(call("show_message_dialog",
                   R"({"title":"Careful","message":"Really?","dialogType":"Warning"})"),
              "false");
    auto requests = m_backend.dialog_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, DialogAnswer::Kind::message);
    EXPECT_EQ(requests[0].title, "Saved");
    EXPECT_EQ(requests[0].message, "Done.");
    EXPECT_EQ(requests[1].title, "Careful");
    EXPECT_EQ(requests[1].message, "Really?");
    EXPECT_FALSE(window().always_on_top);
}

TEST_F(FileOperationsCommands, ArgumentErrorsComeBeforeAnyDialog) {
    struct Case {
        const char* command;
        const char* args;
        std::string expected;
    };
    // The whole error text is compared, with the key and the command it names. In the first case
    // title and message are present, so only the absent dialogType can be reported. An array has
    // no keys and gives the same missing-key error as an empty object.
    const std::vector<Case> cases = {
        {"show_message_dialog", R"({"title":"t","message":"m"})",
         "error: invalid args `dialogType` for command `show_message_dialog`: command "
         "show_message_dialog missing required key dialogType"},
        {"write_temp_file", "{}",
         "error: invalid args `content` for command `write_temp_file`: command write_temp_file "
         "missing required key content"},
        {"get_file_extension", R"({"other":"x"})",
         "error: invalid args `filePath` for command `get_file_extension`: command "
         "get_file_extension missing required key filePath"},
        {"validate_file_path", "[]",
         "error: invalid args `filePath` for command `validate_file_path`: command "
         "validate_file_path missing required key filePath"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, c.args), c.expected) << c.command;
    EXPECT_TRUE(m_backend.dialog_requests().empty());
    // A wrong type is refused with the reader's message, also before any dialog.
    auto typed = call("save_file_dialog", R"({"defaultName":5})");
    // Only the start is compared, which leaves the reader's own wording open. The key may be
    // absent or null for this command, but a number is refused.
    EXPECT_TRUE(
        typed.starts_with("error: invalid args `defaultName` for command `save_file_dialog`: "))
        << typed;
    EXPECT_TRUE(m_backend.dialog_requests().empty());
}

TEST_F(FileOperationsCommands, CommandsThatNeedTheCallingWindowRefuseOtherCallers) {
    // The framework lets no page outside a window reach these commands, so the handlers are
    // called directly with a call that has no window.
    fw::Payload payload = parse(R"({"title":"t","message":"m","dialogType":"info","content":"x"})");
    // One payload serves the whole loop. It holds the keys that show_message_dialog and
    // write_temp_file require, so a missing argument cannot hide the error about the window.
    for (const auto& command : file_commands()) {
        // The path check runs as a task for its file system access, not for a window.
        if (command.runs != fw::Runs::task || command.name == "validate_file_path")
            continue;
        // The last argument is the calling window, left empty here. The handler runs directly on
        // the test's thread, without the framework's dispatch.
        fw::Call no_window(command.name, payload, m_app->handle(), std::nullopt);
        auto answer = command.handler(no_window);
        // Fatal, because the next line reads the error, which exists only if the call was refused.
        ASSERT_FALSE(answer) << command.name;
        EXPECT_EQ(answer.error().message, "command " + std::string(command.name) +
                                              " was not called from a window's webview");
    }
    EXPECT_TRUE(m_backend.dialog_requests().empty());
}

TEST_F(FileOperationsCommands, PathCheckRunsOffTheUiThread) {
    // A stat() that hangs (a stalled network share) must not hold the UI thread: the check is
    // answered from the thread that ran it.
    auto ui = std::make_shared<std::promise<std::thread::id>>();
    // The callbacks share ownership of their promises: if a wait below times out, the test
    // function returns while a callback may still be pending, and a promise on the stack would be
    // gone.
    auto ui_id = ui->get_future();
    // A task posted to the UI thread reports that thread's id, to compare with the thread that
    // delivers the answer.
    m_backend.post_to_ui([ui] { ui->set_value(std::this_thread::get_id()); });
    auto answered = std::make_shared<std::promise<std::pair<std::thread::id, bool>>>();
    auto answer = answered->get_future();
    // On Linux /proc/self/exe leads to the running test program, a file sure to exist, so the
    // check succeeds without any set-up.
    m_backend.invoke("validate_file_path", parse(R"({"filePath":"/proc/self/exe"})"), "main",
                     std::string(fw::content_origin), [answered](fw::Reply reply) {
                         answered->set_value({std::this_thread::get_id(), reply.ok()});
                     });
    // Waiting with a limit before get() makes a stuck thread a test failure instead of an endless
    // block.
    ASSERT_EQ(ui_id.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // A future gives up its value once, so thread and result are taken out together.
    const auto [thread, ok] = answer.get();
    EXPECT_TRUE(ok);
    EXPECT_NE(thread, ui_id.get());
}

// The three calls are made while TMPDIR points at a fresh folder. The variable is put back before
// the answers are checked, so a fatal failure there cannot leave it changed for later tests.
TEST_F(FileOperationsCommands, WriteTempFileAnswersThePathOfTheNewFile) {
    std::string pattern = (fs::temp_directory_path() / "velto-cmd-XXXXXX").string();
    // mkdtemp writes the real name over the X characters, so it needs the string's own buffer;
    // after the call the pattern is the folder's path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    const char* old = std::getenv("TMPDIR");
    // Copied into a string because setenv may invalidate the pointer getenv returned. An unset
    // variable is kept apart from an empty one, so that it can be unset again.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", dir.c_str(), 1);

    auto answer =
        call("write_temp_file", R"({"content":"{\"k\":1}","extension":"json","prefix":"chart"})");
    auto refused = call("write_temp_file", R"({"content":"x","prefix":"../up"})");
    auto empty = call("write_temp_file", R"({"content":""})");

    if (saved) {
        ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    // An answer such as "error: ..." is not a JSON string and gives an empty path, which the
    // checks below report together with the answer itself.
    auto path_of = [](const std::string& text) -> fs::path {
        auto value = records::parse_json(text);
        return value && value->is_string() ? fs::path(value->get<std::string>()) : fs::path();
    };
    fs::path written = path_of(answer);
    ASSERT_FALSE(written.empty()) << answer;
    // The private folder inside TMPDIR.
    EXPECT_EQ(written.parent_path(), dir / ("velto-" + std::to_string(::geteuid())));
    // The name starts with the given prefix and an underscore, and the extension "json" was passed
    // without its dot.
    EXPECT_TRUE(written.filename().string().starts_with("chart_")) << written;
    EXPECT_EQ(written.extension(), ".json");
    std::ifstream in(written);
    std::stringstream text;
    text << in.rdbuf();
    // The content arrived as an escaped JSON string; the file must hold the decoded text, {"k":1},
    // byte for byte.
    EXPECT_EQ(text.str(), "{\"k\":1}");

    // The prefix "../up" is refused for its slash, which would otherwise let the name lead out of
    // the private folder.
    EXPECT_EQ(refused,
              "error: Invalid prefix: it must not contain '\\', '/', ':' or a NUL character");
    fs::path empty_file = path_of(empty);
    ASSERT_FALSE(empty_file.empty()) << empty;
    // Without a prefix in the arguments the name starts with this default. Empty content is no
    // error: the file is created with zero bytes.
    EXPECT_TRUE(empty_file.filename().string().starts_with("harnu_"));
    EXPECT_EQ(fs::file_size(empty_file), 0u);
    fs::remove_all(dir);
}

TEST_F(FileOperationsCommands, ValidationCommandsAnswerAtOnce) {
    std::string pattern = (fs::temp_directory_path() / "velto-val-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first call. Its neighbour b.txt is never created: a missing path answers false, whereas the
    // folder itself is an error.
    std::ofstream(dir / "a.txt") << "x";
    // These are strings rather than pointers because some arguments are put together from the
    // folder's name at run time, and a pointer into such a temporary would dangle.
    struct Case {
        std::string command;
        std::string args;
        std::string expected;
    };
    // The chart comes back normalised: keys in alphabetical order, 1 written as 1.0, the null axis
    // label left out. Dataset 'one' has three values for three labels and passes, so the error
    // names 'two', which has two. In tables the unknown caption is dropped, rows are numbered from
    // 0 and each must be as wide as the headers. The doubled backslashes are JSON escapes for
    // single ones.
    const std::vector<Case> cases = {
        {"get_file_extension", R"({"filePath":"C:\\Docs\\Report.PDF"})", "\"pdf\""},
        {"get_file_extension", R"({"filePath":"C:\\Docs\\README"})", "null"},
        {"validate_file_path", R"({"filePath":")" + (dir / "a.txt").string() + R"("})", "true"},
        {"validate_file_path", R"({"filePath":")" + (dir / "b.txt").string() + R"("})", "false"},
        {"validate_file_path", R"({"filePath":")" + dir.string() + R"("})",
         "error: Path is not a file"},
        {"validate_chart_data",
         R"({"data":{"chart_type":"bar","labels":["a","b"],"datasets":[{"label":"s","data":[1,2.5]}],"title":"T","x_axis_label":null}})",
         R"({"chart_type":"bar","datasets":[{"data":[1.0,2.5],"label":"s"}],"labels":["a","b"],"title":"T"})"},
        {"validate_chart_data",
         R"({"data":{"chart_type":"bar","labels":["a","b","c"],"datasets":[{"label":"one","data":[1,2,3]},{"label":"two","data":[1,2]}],"title":"T"}})",
         "error: Dataset 'two' has 2 values but expected 3"},
        {"validate_chart_data",
         R"({"data":{"chart_type":"bar","labels":[],"datasets":[],"title":"T"}})",
         "error: Chart must have at least one label"},
        {"validate_table_data",
         R"({"data":{"headers":["h1","h2"],"rows":[["a","b"]],"caption":"dropped"}})",
         R"({"headers":["h1","h2"],"rows":[["a","b"]]})"},
        {"validate_table_data", R"({"data":{"headers":["h1","h2"],"rows":[["a","b","c"]]}})",
         "error: Row 0 has 3 columns but expected 2"},
        {"validate_table_data", R"({"data":{"headers":["h"],"rows":[],"title":"T"}})",
         "error: Table must have at least one row"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, c.args), c.expected) << c.command << " " << c.args;
    // A record its reader refuses is an argument error naming the key and the command.
    auto refused = call("validate_chart_data",
                        R"({"data":{"chart_type":"bar","labels":["a"],"datasets":[]}})");
    // This record lacks the title that the chart cases above carry, so reading it fails before the
    // chart checks run. Those checks answer with their bare message, without the "invalid args"
    // start expected here.
    EXPECT_TRUE(
        refused.starts_with("error: invalid args `data` for command `validate_chart_data`: "))
        << refused;
    fs::remove_all(dir);
}

// Compares the command table entry by entry, so the order of file_commands() counts as well as its
// content. It needs no application and therefore does not use the fixture.
TEST(FileOperationsTable, EveryCommandRunsAsItsKindRequires) {
    struct Case {
        std::string_view name;
        fw::Runs runs;
    };
    // The dialogs and the two commands that touch the file system run as tasks; the three that
    // only work on their arguments answer at once.
    const std::vector<Case> expected = {
        {"open_file_dialog", fw::Runs::task},       {"open_folder_dialog", fw::Runs::task},
        {"save_file_dialog", fw::Runs::task},       {"show_message_dialog", fw::Runs::task},
        {"write_temp_file", fw::Runs::task},        {"get_file_extension", fw::Runs::at_once},
        {"validate_file_path", fw::Runs::task},     {"validate_chart_data", fw::Runs::at_once},
        {"validate_table_data", fw::Runs::at_once},
    };
    auto table = file_commands();
    // Fatal, because the loop indexes the table by the expected size.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table[i].name, expected[i].name);
        EXPECT_EQ(table[i].runs, expected[i].runs) << expected[i].name;
        // An entry without a handler would pass the name and kind checks, so this is tested on its
        // own.
        EXPECT_TRUE(table[i].handler);
    }
}

}  // namespace
}  // namespace velto::file_operations
