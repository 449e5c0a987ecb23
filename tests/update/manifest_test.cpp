// The manifest's evaluation against the running version, version precedence, the package's
// file name, the files of the temporary folder and the launcher.
#include <gtest/gtest.h>
#include <httplib.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <openssl/evp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/http.hpp"
#include "tests/support/files.hpp"
#include "update/commands/check.hpp"
#include "update/commands/install.hpp"
#include "update/commands/launcher.hpp"
#include "update/files.hpp"

namespace velto::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes the SHA-256 of the bytes in one call and spells it as two lowercase hex digits a byte, so
// the 32-byte digest becomes 64 characters. The leading zero in the format matters: without it a
// byte such as 0x0a would give one digit and the text could not be compared with a written digest.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two digits and the terminating null that snprintf writes.
    char pair[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

using velto::test::read_file;

// One comparison: newer is what is_newer_version must answer for candidate over running. The order
// is strict, so equal versions expect false whichever side they stand on.
struct NewerCase {
    std::string candidate;
    std::string running;
    bool newer;
};

TEST(UpdateVersionOrder, FollowsSemanticVersionPrecedence) {
    const NewerCase cases[] = {
        {"0.1.1", "0.1.0", true},
        {"0.10.0", "0.9.0", true},
        {"1.0", "0.1.0", true},
        {"1.2", "1.2.0", false},
        {"1.2.0.1", "1.2.0", true},
        {"0.1.0", "0.1.0", false},
        {"0.0.9", "0.1.0", false},
        {"0.2.0-rc.1", "0.1.0", true},
        {"1..5", "1.4.0", true},
        {"1.+5.0", "1.4.0", false},  // "+" opens the build metadata
        {"1.4294967296.0", "1.0.0", false},
        // A pre-release precedes its release; build metadata counts for nothing.
        {"0.1.1-beta", "0.1.0", true},
        {"1.0.0-beta.2", "1.0.1", false},
        {"1.0.0+build.7", "1.0.0", false},
        {"1.0.0", "1.0.0+build.7", false},
        {"0.1.0", "0.1.0-beta.1", true},
        {"0.1.0-beta.1", "0.1.0", false},
        {"1.0.0-alpha.1", "1.0.0-alpha", true},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
        {"1.0.0-beta.11", "1.0.0-beta.2", true},
        {"1.0.0-rc.1", "1.0.0-beta.11", true},
        {"1.0.0-rc.1+x", "1.0.0-rc.1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.candidate, c.running), c.newer)
            << c.candidate << " over " << c.running;
}

// Serves one body on loopback for the evaluation, which reads any successful response.
class ManifestServer {
public:
    // The handler runs on the server's threads and answers with whatever body evaluate stored
    // last, so one server serves all the cases of a test.
    ManifestServer() {
        m_server.Get("/m", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            res.set_content(m_body, "application/json");
        });
        // The port is bound before the thread starts, so m_port is final when the constructor
        // returns and evaluate can build its address without waiting.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    // listen_after_bind keeps the thread busy until the server is stopped, so stop has to come
    // before join; the other way round the join would wait for good.
    ~ManifestServer() {
        m_server.stop();
        m_thread.join();
    }
    // Sends the body through a real HTTP round trip, because evaluate_manifest takes a response
    // and not a text. The running version is fixed at 0.1.0, which is what the expected outcomes
    // are measured against.
    Result<std::optional<records::UpdateInfo>> evaluate(std::string body) {
        {
            // The lock ends with this block. The handler takes the same mutex, so holding it
            // across send would leave both sides waiting for each other.
            std::lock_guard lock(m_mutex);
            m_body = std::move(body);
        }
        platform::HttpClient client;
        auto response = client.send({.url = "http://127.0.0.1:" + std::to_string(m_port) + "/m"});
        // A transport failure gets its own prefix, so it cannot pass for one of the manifest
        // errors the cases expect.
        if (!response)
            return fail("no response: " + response.error().message);
        return evaluate_manifest(response.value(), "0.1.0");
    }

private:
    httplib::Server m_server;
    // Guards m_body, which the test's thread writes and a server thread reads.
    std::mutex m_mutex;
    std::string m_body;
    int m_port = 0;
    std::thread m_thread;
};

// Builds the manifest on one line without blanks, because the expected errors name columns. With
// version 0.2.0 and the default address it is 124 characters long, so a second manifest appended
// to it is reported as trailing characters at column 125.
std::string manifest(std::string_view version,
                     std::string_view url = "https://acct.blob.core.windows.net/r/a.msi") {
    return R"({"version":")" + std::string(version) +
           R"(","releaseDate":"2026-12-01","notes":"n","msiUrl":")" + std::string(url) +
           R"(","size":1234})";
}

TEST(UpdateManifest, EvaluatesTheManifestCases) {
    ManifestServer server;
    const std::string parse = "Failed to parse manifest: error decoding response body: ";
    const std::string tail =
        ". The response may not be valid JSON. Check if the blob exists and has correct content.";
    std::string deep;
    // Each round opens an array and an object, so the value ends up 200000 levels deep. It sits in
    // a field the manifest does not know and must be skipped without exhausting the stack or being
    // refused for its depth.
    for (int i = 0; i < 100000; ++i)
        deep += "[{\"k\":";
    deep += "1";
    for (int i = 0; i < 100000; ++i)
        deep += "}]";
    // The columns follow from the bodies. A missing field is noticed at the closing brace, the
    // last of 50 characters where notes is absent; a repeated key is reported at its closing
    // quote, column 28; the null for notes ends at column 13. Field names are case-sensitive, so
    // msiURL leaves msiUrl missing. The array form gives the fields by position, and its last
    // number is the largest a 64-bit unsigned size can hold.
    const struct {
        std::string body;
        std::string expected;  // "update <version>", "none" or the error text
    } cases[] = {
        {manifest("0.2.0"), "update 0.2.0"},
        {manifest("0.1.0"), "none"},
        {manifest("0.0.9"), "none"},
        {manifest("0.2.0-rc.1"), "update 0.2.0-rc.1"},
        {manifest("0.1.0+build.7"), "none"},
        {manifest("0.1.1-beta"), "update 0.1.1-beta"},
        {R"({"extra":[1,{"a":null}],"size":0,"msiUrl":"https://a.blob.core.windows.net/x","notes":"","releaseDate":"","version":"0.3.0"})"
         "\n  ",
         "update 0.3.0"},
        {R"({"deep":)" + deep +
             R"(,"version":"0.3.0","releaseDate":"","notes":"","msiUrl":"https://a.blob.core.windows.net/x","size":1})",
         "update 0.3.0"},
        {R"(["0.2.0","d","n","https://a.blob.core.windows.net/x",18446744073709551615])",
         "update 0.2.0"},
        {R"({"version":"0.2.0","releaseDate":"d","notes":"n","msiURL":"https://a.blob.core.windows.net/x","size":1})",
         parse + "missing field `msiUrl` at line 1 column 103" + tail},
        {R"({"version":"0.2.0","releaseDate":"d","msiUrl":"u"})",
         parse + "missing field `notes` at line 1 column 50" + tail},
        {R"({"version":"0.2.0","version":"0.3.0"})",
         parse + "duplicate field `version` at line 1 column 28" + tail},
        {R"({"notes":null})",
         parse + "invalid type: null, expected a string at line 1 column 13" + tail},
        {"", parse + "EOF while parsing a value at line 1 column 0" + tail},
        {"\xEF\xBB\xBF" + manifest("0.2.0"), parse + "expected value at line 1 column 1" + tail},
        {"<html></html>", parse + "expected value at line 1 column 1" + tail},
        {manifest("0.2.0") + manifest("0.3.0"),
         parse + "trailing characters at line 1 column 125" + tail},
        {manifest("V0.2.0"),
         "Invalid version in manifest: Version part 'V0' contains non-numeric characters"},
        {manifest("0.2.0", "http://acct.blob.core.windows.net/a.msi"),
         "Invalid MSI URL in manifest: Only HTTPS URLs are allowed"},
        {manifest("0.2.0", "https://evil.example/a.msi"),
         "Invalid MSI URL in manifest: URL host 'evil.example' is not from an allowed Azure Blob "
         "Storage domain"},
    };
    for (const auto& c : cases) {
        auto result = server.evaluate(c.body);
        // Folds the three outcomes into one text. The result is tested before the optional inside
        // it, since a failed result has no optional to look into.
        std::string got = !result   ? result.error().message
                          : *result ? "update " + (*result)->version
                                    : "none";
        // Only the start of the body is printed: the deeply nested one has more than 800000
        // characters.
        EXPECT_EQ(got, c.expected) << "body: " << c.body.substr(0, 120);
    }
    // The cases above compare the version alone; here each field is checked. current_version does
    // not come from the manifest but is the running version given to evaluate_manifest.
    auto info = server.evaluate(manifest("0.2.0"));
    ASSERT_TRUE(info && *info);
    EXPECT_EQ(**info, (records::UpdateInfo{.version = "0.2.0",
                                           .current_version = "0.1.0",
                                           .release_date = "2026-12-01",
                                           .notes = "n",
                                           .msi_url = "https://acct.blob.core.windows.net/r/a.msi",
                                           .size = 1234}));
}

// Other characters are dropped and not replaced: "+" vanishes from 1.2.3+build.7. Letters beyond
// ASCII stay. In the last case both slashes go and the dots stay, so "/../x" becomes "..x", which
// is part of a single file name and no longer a path.
TEST(UpdatePackageName, KeepsLettersDigitsDashAndDot) {
    EXPECT_EQ(package_file_name("1.2.3"), "Velto-Setup-1.2.3.msi");
    EXPECT_EQ(package_file_name("1.2.3-beta.1"), "Velto-Setup-1.2.3-beta.1.msi");
    EXPECT_EQ(package_file_name("1.2.3+build.7"), "Velto-Setup-1.2.3build.7.msi");
    EXPECT_EQ(package_file_name("1.0.0-\u03B2/../x"), "Velto-Setup-1.0.0-\u03B2..x.msi");
}

// Gives each test a fresh folder of its own and removes it with its contents afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs a string it may change;
        // the folder's real name is in pattern only after the call.
        std::string pattern = (fs::temp_directory_path() / "velto-upd-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_F(TempFolder, NewFilesNeverFollowLinks) {
    const auto file = folder / "Velto-Setup-1.0.0.msi";
    std::ofstream(file) << "an older and longer package";
    // The file already holds a longer text. Had the write only overwritten its beginning, the rest
    // of the old package would follow "new".
    ASSERT_TRUE(write_new_file(file, "new", 0600));
    EXPECT_EQ(read_file(file), "new");
    // The file existed before the call, so a mode given only at creation would have had no effect;
    // 0600 must be set on the existing file too.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    const auto victim = folder / "victim";
    std::ofstream(victim) << "keep";
    const auto link = folder / "link.msi";
    fs::create_symlink(victim, link);
    // The refusal must come from the open itself: once a link has been followed with truncation,
    // the victim's content is gone even if the write is then given up.
    auto refused = write_new_file(link, "evil", 0600);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read_file(victim), "keep");

    fs::create_directory(folder / "dir.msi");
    auto dir = write_new_file(folder / "dir.msi", "x", 0600);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message, "Is a directory (os error 21)");
    // Opening a pipe for writing can block until a reader appears, and there is none here, so the
    // test also shows that the call comes back.
    ASSERT_EQ(::mkfifo((folder / "fifo.msi").c_str(), 0600), 0);
    EXPECT_FALSE(write_new_file(folder / "fifo.msi", "x", 0600));
}

// Open descriptors of this process, counted the same way each time.
int open_descriptors() {
    // Reading the folder takes a descriptor itself, which is counted too. It adds the same one to
    // each count, so two counts can be compared though neither is the exact number.
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The mode change that follows the write refused by the kernel: a seccomp filter in a child
// process answers EPERM to every fchmod. The write fails with the system's text and keeps no
// descriptor open.
TEST_F(TempFolder, AFailedModeChangeLeavesNoDescriptorOpen) {
    // The exit status is the child's only report, as a gtest failure recorded in the child would
    // not reach the parent.
    enum Outcome { closed = 0, no_filter = 10, succeeded = 11, other_error = 12, leaked = 13 };
    // A seccomp filter cannot be taken off again, so it is installed in a child and the test
    // process keeps its fchmod.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The process makes native system calls only, so the number alone names fchmod.
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        // The program loads the call's number and compares it. On a match the jump skips nothing
        // and the next instruction returns EPERM; otherwise it skips one instruction and lands on
        // the one that allows the call.
        const sock_fprog filter{.len = static_cast<unsigned short>(std::size(program)),
                                .filter = program};
        // Without no_new_privs the kernel refuses a filter from an unprivileged process, so this
        // must be set first.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
            ::_exit(no_filter);
        // Both counts are taken around the write alone, with nothing else opened in between. The
        // child leaves through _exit, which runs none of the exit handlers inherited from the test
        // program.
        const int before = open_descriptors();
        auto written = write_new_file(folder / "Velto-Setup-1.0.0.msi", "package", 0600);
        const int after = open_descriptors();
        if (written)
            ::_exit(succeeded);
        // The exact text shows that the write failed at the mode change; a failure at an earlier
        // step would also leave the counts equal and prove nothing.
        if (written.error().message != "Operation not permitted (os error 1)")
            ::_exit(other_error);
        ::_exit(after == before ? closed : leaked);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status, so this is settled before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), closed)
        << "10: no filter, 11: the write succeeded, 12: another error, 13: a descriptor leaked";
}

TEST(UpdateQuotedPath, EscapesLikeTheLogForm) {
    EXPECT_EQ(quoted_path("/tmp/a b/x.msi"), "\"/tmp/a b/x.msi\"");
    EXPECT_EQ(quoted_path("C:\\Temp\\x.msi"), "\"C:\\\\Temp\\\\x.msi\"");
    EXPECT_EQ(quoted_path("/t/\"q'\t\n\x01\u00E9"), "\"/t/\\\"q\\'\\t\\n\\u{1}\u00E9\"");
    EXPECT_EQ(quoted_path("/t/\xFF"), "\"/t/\\x{ff}\"");
}

TEST(UpdateLauncher, TextIsFixedByteForByte) {
    // Size, line count and the absence of carriage returns come before the digest, so a changed
    // script fails with a readable hint and not just with a different hash.
    EXPECT_EQ(launcher_script.size(), 583u);
    EXPECT_EQ(std::count(launcher_script.begin(), launcher_script.end(), '\n'), 22);
    EXPECT_EQ(launcher_script.find('\r'), std::string_view::npos);
    EXPECT_EQ(sha256_hex(launcher_script),
              "56fa048f1457f6dab9f08ff3c3b9e4107b41b11577e27c037a3ed1fde6ade79e");
    // start takes its first quoted argument as the window title. The empty pair of quotes fills
    // that place, so the quoted path is read as the program.
    EXPECT_EQ(launcher_command_line("C:\\T\\velto-update-launcher.bat"),
              "cmd /C start \"\" /min \"C:\\T\\velto-update-launcher.bat\"");
}

// A recording stand-in for cmd on the search path.
class LauncherStart : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        fs::create_directory(folder / "bin");
        // The blank and the accented letter check that the path reaches cmd as one argument and
        // unchanged.
        fs::create_directory(folder / "temp dir \u00E9");
        temp = folder / "temp dir \u00E9";
        record = folder / "record";
        std::ofstream script(folder / "bin" / "cmd");
        // The script writes to a ".part" file and renames it when complete, so wait_record cannot
        // see half a record. mv is named by its full path because the search path will hold only
        // the bin folder.
        script << "#!/bin/sh\n"
                  "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                  "  printf 'MSI=%s\\nLOG=%s\\nSTATUS=%s\\nEXE=%s\\n' \"$VELTO_MSI_PATH\" "
                  "\"$VELTO_LOG_PATH\" \"$VELTO_STATUS_LOG\" \"$VELTO_EXE_PATH\"; } > \""
               << record.string() << ".part\"\n/bin/mv \"" << record.string() << ".part\" \""
               << record.string() << "\"\n";
        // Closing flushes the script and must come before it is started: Linux refuses to execute
        // a file that is still open for writing.
        script.close();
        fs::permissions(folder / "bin" / "cmd", fs::perms::owner_all);
        // The value is copied into saved_path, since the setenv that follows may invalidate the
        // pointer getenv returned.
        const char* path = std::getenv("PATH");
        saved_path = path ? path : "";
        ::setenv("PATH", (folder / "bin").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path.c_str(), 1);
        TempFolder::TearDown();
    }
    // The launcher runs on its own after start_installer_launcher returns, so the record is polled
    // for, up to 30 seconds.
    std::string wait_record() {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return read_file(record);
    }
    fs::path temp, record;
    std::string saved_path;
};

TEST_F(LauncherStart, WritesTheLauncherAndStartsItThroughCmd) {
    const auto launcher = temp / "velto-update-launcher.bat";
    std::ofstream(launcher) << std::string(2000, 'x');  // an older, longer one is replaced
    const auto package = temp / "Velto-Setup-0.2.0.msi";
    // The folder is given with a trailing slash here; the expected paths show that no second slash
    // is put in.
    ASSERT_TRUE(start_installer_launcher(temp.string() + "/", package));
    EXPECT_EQ(read_file(launcher), launcher_script);
    EXPECT_EQ(fs::status(launcher).permissions(), fs::perms::owner_all);
    const std::string t = temp.string() + "/";
    EXPECT_EQ(wait_record(), "[/C]\n[start]\n[]\n[/min]\n[" + t + "velto-update-launcher.bat]\n" +
                                 "MSI=" + package.string() + "\nLOG=" + t + "velto-update.log\n" +
                                 "STATUS=" + t +
                                 "velto-update-status.log\nEXE=" + relaunch_path().string() + "\n");
    EXPECT_TRUE(relaunch_path().string().ends_with("/Velto.exe"));
}

TEST_F(LauncherStart, FailuresStartNothing) {
    // The link's target does not exist. A write that followed the link would create it, which the
    // check on "elsewhere" would catch.
    fs::create_symlink(folder / "elsewhere", temp / "velto-update-launcher.bat");
    auto linked = start_installer_launcher(temp, temp / "p.msi");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message,
              "Failed to create launcher script: Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
    // With the link gone the script can be written, so the second attempt gets as far as starting
    // cmd and fails there.
    fs::remove(temp / "velto-update-launcher.bat");

    ::setenv("PATH", (folder / "empty").c_str(), 1);
    auto missing = start_installer_launcher(temp, temp / "p.msi");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Failed to start installer launcher: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace velto::update
