// The package check through real processes: stand-in checkers that flood their pipes, stall or
// record what they were given, and osslsigncode itself against a publisher whose certificate
// names a revocation list on loopback.
#include "update/verify.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/test_env.hpp"

namespace velto::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string k_prefix = "Update package verification failed: ";

using velto::test::read_file;

int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

PackageFile open_package(const fs::path& path) {
    return PackageFile{.path = path,
                       .file = platform::Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))};
}

// The check's answer, or nothing when it has not come within the hang bound. A hung check is
// left behind on its own thread, so the test fails instead of hanging with it.
std::optional<Result<void>> check_within_bound(const std::shared_ptr<PackageFile>& package,
                                               std::uint64_t size, const fs::path& folder,
                                               const SignatureCheck& check) {
    auto answer = std::make_shared<std::promise<Result<void>>>();
    auto future = answer->get_future();
    std::thread([=] { answer->set_value(verify_package(*package, size, folder, check)); }).detach();
    if (future.wait_for(test::hang_bound()) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

// Whether a process has ended (a zombie waiting for its reaper counts), waiting for it within
// the hang bound; one still running then is killed.
bool ends(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + test::hang_bound();
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_field, name, state;
        if (!(stat >> pid_field >> name >> state) || state == "Z")
            return true;
        std::this_thread::sleep_for(5ms);
    }
    ::kill(pid, SIGKILL);
    return false;
}

// Each test in a folder of its own below the test process's private temporary folder.
class PackageCheck : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder);
        package = folder / "Velto-Setup-0.2.0.msi";
        std::ofstream(package) << "the package's bytes";
    }
    void TearDown() override { fs::remove_all(folder); }

    // A stand-in for osslsigncode: a shell script with the body given.
    std::string checker(const std::string& body, const std::string& name = "checker") {
        const auto path = folder / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    fs::path folder, package;
};

TEST_F(PackageCheck, ReadsBothPipesAndEndsACheckerThatStalls) {
    const std::string grandchild = (folder / "grandchild").string();
    const struct {
        const char* name;
        std::string body;
        std::chrono::milliseconds limit;
        std::string error;  // empty: verified
    } cases[] = {
        {"200 KiB on stderr, then a refusal", "head -c 204800 /dev/zero | tr '\\0' x >&2; exit 1",
         2min, k_prefix + "its signature is missing, broken or not the publisher's"},
        {"200 KiB on both pipes, stderr first, then success",
         "head -c 204800 /dev/zero | tr '\\0' e >&2; head -c 204800 /dev/zero | tr '\\0' o", 2min,
         ""},
        {"a checker that stalls past its limit", "sleep 600 & echo $! > " + grandchild + "; wait",
         1s, k_prefix + "the signature check did not finish"},
    };
    for (const auto& c : cases) {
        auto file = std::make_shared<PackageFile>(open_package(package));
        const SignatureCheck check{
            .program = checker(c.body), .certificate = "PEM", .limit = c.limit};
        auto answer = check_within_bound(file, fs::file_size(package), folder, check);
        if (!answer) {
            ADD_FAILURE() << c.name << ": the check did not come back";
            continue;
        }
        EXPECT_EQ(answer->ok() ? "" : answer->error().message, c.error) << c.name;
    }
    // The stalled checker's own child went with it.
    pid_t left = 0;
    ASSERT_TRUE(std::ifstream(grandchild) >> left);
    EXPECT_TRUE(ends(left)) << "the stalled checker's child still runs";
}

TEST_F(PackageCheck, OneLimitForTheWholeCheckAndTheOptionLearntOnce) {
    const std::string calls = (folder / "calls").string();
    const std::string pids = (folder / "pids").string();
    // Notes each start's first argument; then answers --help as 2.9 does and verifies, or
    // (hanging) writes that answer and stays, with a child of its own.
    const std::string note = "echo \"$1\" >> " + calls + "\n";
    const std::string help = "echo 'verify [ -in ] <infile> [ -ignore-crl ]'\n";
    const auto answering = checker(note + "if [ \"$1\" = --help ]; then " + help +
                                       "exit 0; fi\nfor a; do [ \"$a\" = -ignore-crl ] && exit 0; "
                                       "done; exit 1",
                                   "answering");
    const auto hanging =
        checker(note + help + "sleep 600 & echo $! >> " + pids + "\necho $$ >> " + pids + "\nwait",
                "hanging");

    // A checker that hangs at the question: the check ends with the question's time, which
    // was all of the limit, and never starts the verification.
    auto file = std::make_shared<PackageFile>(open_package(package));
    auto answer =
        check_within_bound(file, fs::file_size(package), folder,
                           SignatureCheck{.program = hanging, .certificate = "PEM", .limit = 1s});
    ASSERT_TRUE(answer) << "the check did not come back";
    EXPECT_EQ(answer->ok() ? "" : answer->error().message,
              k_prefix + "the signature check did not finish");
    EXPECT_EQ(read_file(calls), "--help\n");
    std::ifstream started(pids);
    int count = 0;
    for (pid_t pid = 0; started >> pid; ++count)
        EXPECT_TRUE(ends(pid)) << "checker process " << pid << " still runs";
    EXPECT_EQ(count, 2);

    // A checker that answers is asked once; each check after that uses what it said.
    fs::remove(calls);
    for (int round = 0; round < 2; ++round) {
        file = std::make_shared<PackageFile>(open_package(package));
        answer = check_within_bound(
            file, fs::file_size(package), folder,
            SignatureCheck{.program = answering, .certificate = "PEM", .limit = 2min});
        ASSERT_TRUE(answer) << "hung";
        EXPECT_TRUE(answer->ok()) << round << ": " << answer->error().message;
    }
    EXPECT_EQ(read_file(calls), "--help\nverify\nverify\n");
}

TEST_F(PackageCheck, TheCheckerReadsTheFileHeldNotTheName) {
    const std::string seen = (folder / "seen").string();
    // Copies whatever the checker is told to read (-in) where the test can see it.
    const auto program =
        checker(R"(for a; do [ "$last" = -in ] && cat "$a" > )" + seen + "; last=$a; done; exit 0");
    const std::string held = read_file(package);

    auto file = std::make_shared<PackageFile>(open_package(package));
    const SignatureCheck check{.program = program, .certificate = "PEM", .limit = 2min};
    auto answer = check_within_bound(file, held.size(), folder, check);
    ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error().message : "hung");
    EXPECT_EQ(read_file(seen), held);

    // Another file of the same length put under the name after the download: the checker still
    // reads what was downloaded, and the check refuses to hand the name on.
    const auto other = folder / "other";
    std::ofstream(other) << std::string(held.size(), 'Z');
    fs::rename(other, package);
    answer = check_within_bound(file, held.size(), folder, check);
    ASSERT_TRUE(answer) << "hung";
    EXPECT_EQ(read_file(seen), held);
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error().message, k_prefix + "the package was replaced after its download");
}

TEST_F(PackageCheck, RevocationFetchesAreTurnedOffWhereTheCheckerCanBeTold) {
    const std::string seen = (folder / "seen").string();
    const struct {
        const char* name;
        const char* help;  // what the stand-in's --help prints
        bool told;         // whether it is asked to fetch no revocation list
    } cases[] = {
        {"2.9", "verify [ -in ] <infile> [ -ignore-crl ] [ -CRLfile <infile> ]", true},
        {"2.5, which fetches none and refuses the option", "verify [ -in ] <infile>", false},
    };
    for (const auto& c : cases) {
        // Records its arguments a line each; like the real checker, it ends with 255 at an
        // option it does not know.
        const auto program = checker("if [ \"$1\" = --help ]; then echo '" + std::string(c.help) +
                                     "'; exit 0; fi\n" + "printf '%s\\n' \"$@\" > " + seen + "\n" +
                                     "for a; do [ \"$a\" = -ignore-crl ] && " +
                                     (c.told ? "true" : "exit 255") + "; done; exit 0");
        auto file = std::make_shared<PackageFile>(open_package(package));
        const SignatureCheck check{.program = program, .certificate = "PEM", .limit = 2min};
        auto answer = check_within_bound(file, fs::file_size(package), folder, check);
        ASSERT_TRUE(answer) << c.name << ": hung";
        EXPECT_TRUE(answer->ok()) << c.name << ": " << answer->error().message;
        EXPECT_EQ(read_file(seen).find("-ignore-crl\n") != std::string::npos, c.told) << c.name;
    }
}

// A loopback server that records every request and has nothing to give.
class RecordingServer {
public:
    RecordingServer() {
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            m_paths.push_back(request.path);
            response.status = 404;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~RecordingServer() {
        m_server.stop();
        m_thread.join();
    }
    int port() const { return m_port; }
    std::vector<std::string> paths() const {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

TEST_F(PackageCheck, ThePinnedPublisherDecidesWithoutTheNetwork) {
    if (run("command -v msibuild && command -v osslsigncode") != 0)
        GTEST_SKIP() << "needs msibuild and osslsigncode";
    RecordingServer revocation;
    const std::string d = folder.string();
    // A publisher whose certificate names where its revocation list would be fetched from.
    ASSERT_EQ(run("cd " + d +
                  " && openssl req -x509 -newkey rsa:2048 -nodes -keyout p.key "
                  "-out p.pem -days 2 -subj /CN=Publisher -addext extendedKeyUsage=codeSigning "
                  "-addext keyUsage=digitalSignature -addext crlDistributionPoints=URI:http://"
                  "127.0.0.1:" +
                  std::to_string(revocation.port()) + "/publisher.crl"),
              0);
    ASSERT_EQ(run("cd " + d +
                  " && msibuild plain.msi -s 'Velto Test' 'Velto' ';1033' "
                  "'{12345678-1234-1234-1234-123456789012}' && osslsigncode sign -certs p.pem "
                  "-key p.key -in plain.msi -out signed.msi"),
              0);
    auto check = default_signature_check();
    check.certificate = read_file(folder / "p.pem");
    auto file = std::make_shared<PackageFile>(open_package(folder / "signed.msi"));
    auto answer = check_within_bound(file, fs::file_size(folder / "signed.msi"), folder, check);
    ASSERT_TRUE(answer) << "hung";
    EXPECT_TRUE(answer->ok()) << answer->error().message;
    EXPECT_TRUE(revocation.paths().empty()) << "the check asked " << revocation.paths().front();
}

}  // namespace
}  // namespace velto::update
