// The update check and installation through velto-headless against the fake blob store, in a
// private network namespace whose hosts file names the release storage ours and whose only
// trusted CA signed the store's certificate (tests/support/netns/run.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "fake_blob_store/fake_blob_store.hpp"
#include "headless_client.hpp"
#include "peak_memory.hpp"
#include "tests/support/files.hpp"

namespace velto::update {
namespace {

namespace fs = std::filesystem;
using fakes::Blob;
using test::HeadlessClient;
using namespace std::chrono_literals;

// The host the release addresses must name. It also appears in the expected request records, which
// tell a fetch from this host from one sent elsewhere.
const std::string k_host = "veltoreleases.blob.core.windows.net";
const std::string k_base = "https://" + k_host;

using velto::test::read_file;

// Runs a shell command with its output discarded and returns the status from system; the callers
// compare it with 0, which means success.
int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Packages made once: signed by the pinned test publisher, unsigned, signed by someone else,
// and the signed one with one byte altered.
struct Packages {
    // The whole files as bytes, ready to serve as bodies. They stay empty when no test publisher
    // key is configured, and SetUp reads that as the sign to skip.
    std::string signed_msi, unsigned_msi, other_msi, altered_msi;
};

class UpdateFlow : public ::testing::Test {
protected:
    // Runs once for the suite, because making a key and signing packages is too slow to repeat for
    // each test. The order counts: plain.msi is made first, and both signed packages are derived
    // from it.
    static void SetUpTestSuite() {
        dir = new std::string(test::make_temp_folder("velto-update-pkg"));
        const std::string d = *dir;
        // Allocated before the early return, since SetUp looks into it even when no packages are
        // made.
        packages = new Packages;
        if (std::string(VELTO_UPDATE_TEST_PUBLISHER_KEY).empty())
            return;
        ASSERT_EQ(run("cd " + d +
                      " && msibuild plain.msi -s 'Velto Test' 'Velto' ';1033' "
                      "'{12345678-1234-1234-1234-123456789012}'"),
                  0);
        ASSERT_EQ(run("osslsigncode sign -certs " VELTO_UPDATE_PINNED_CERT
                      " -key " VELTO_UPDATE_TEST_PUBLISHER_KEY " -in " +
                      d + "/plain.msi -out " + d + "/signed.msi"),
                  0);
        // This certificate is made on the spot, so the package carries a well-formed signature by
        // somebody other than the pinned publisher. That is a different case from having no
        // signature.
        ASSERT_EQ(run("cd " + d +
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout o.key "
                      "-out o.pem -days 2 -subj /CN=Other -addext extendedKeyUsage=codeSigning && "
                      "osslsigncode sign -certs o.pem -key o.key -in plain.msi -out other.msi"),
                  0);
        packages->signed_msi = read_file(d + "/signed.msi");
        packages->unsigned_msi = read_file(d + "/plain.msi");
        packages->other_msi = read_file(d + "/other.msi");
        packages->altered_msi = packages->signed_msi;
        // Flips the lowest bit of the middle byte. The length stays the same, so the size check
        // passes and the signature check has to notice.
        packages->altered_msi[packages->altered_msi.size() / 2] ^= 1;
    }
    static void TearDownTestSuite() {
        test::remove_tree(*dir);
        delete dir;
        delete packages;
    }

    // The two skips come before anything is created. TearDown still runs after a skip, with app
    // and store null and work empty.
    void SetUp() override {
        const char* pki = std::getenv("VELTO_NETNS_PKI");
        if (!pki)
            GTEST_SKIP() << "needs tests/support/netns/run.sh";
        if (packages->signed_msi.empty())
            GTEST_SKIP() << "the build pins a real publisher";
        // The store needs the server certificate and key from the prepared folder, as the client
        // talks to it over HTTPS.
        store = std::make_unique<fakes::FakeBlobStore>(std::string(pki) + "/server.pem",
                                                       std::string(pki) + "/server.key");
        ASSERT_TRUE(store->listening());
        work = test::make_temp_folder("velto-update-flow");
        fs::create_directory(work + "/bin");
        // Recording stand-ins: cmd emulates `start` by running the launcher's msiexec line.
        write_script("cmd",
                     "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                     "  printf 'MSI=%s\\nLOG=%s\\nSTATUS=%s\\nEXE=%s\\n' \"$VELTO_MSI_PATH\" "
                     "\"$VELTO_LOG_PATH\" \"$VELTO_STATUS_LOG\" \"$VELTO_EXE_PATH\"\n"
                     "  sha256sum \"$5\" | cut -d' ' -f1; } > \"$RECORD/cmd.part\"\n"
                     "msiexec /i \"$VELTO_MSI_PATH\" /qb /norestart /l*v \"$VELTO_LOG_PATH\"\n"
                     "/bin/mv \"$RECORD/cmd.part\" \"$RECORD/cmd\"\n");
        // Records its arguments in brackets and the digest of its second one, the package. The cmd
        // script runs msiexec before it renames its own record into place, so once "cmd" exists in
        // the work folder the msiexec record is there as well.
        write_script("msiexec",
                     "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                     "  sha256sum \"$2\" | cut -d' ' -f1; } > \"$RECORD/msiexec\"\n");
    }
    void TearDown() override {
        // The client goes before the store it may still be talking to.
        app.reset();
        store.reset();
        if (!work.empty())
            test::remove_tree(work);
    }

    // The application's search path may hold only the bin folder, so each script appends the
    // system folders for sha256sum and cut. The stream is a temporary and is closed at the end of
    // its statement, before the file is made executable and run.
    void write_script(const std::string& name, const std::string& body) {
        std::ofstream(work + "/bin/" + name) << "#!/bin/sh\nPATH=\"$PATH:/usr/bin:/bin\"\n" << body;
        fs::permissions(work + "/bin/" + name, fs::perms::owner_all);
    }

    // Starts a client with a controlled environment. With substitutes the search path holds only
    // the recording scripts; without them it holds the system folders, where no cmd or msiexec is
    // expected. The address of the manifest is cleared first, and a test's own value comes after
    // that entry.
    void start(bool with_substitutes = true, std::vector<platform::EnvOverride> extra = {}) {
        std::vector<platform::EnvOverride> env = {
            {"PATH", with_substitutes ? work + "/bin" : std::string("/usr/bin:/bin")},
            {"RECORD", work},
            {"VELTO_UPDATE_URL", std::nullopt},
        };
        for (auto& e : extra)
            env.push_back(std::move(e));
        auto started = HeadlessClient::start({.environment = std::move(env)});
        ASSERT_TRUE(started) << started.error().message;
        // Replaces the client of an earlier call, so a test may call start repeatedly, once for
        // each environment it needs.
        app = std::move(*started);
    }

    // The update description as the page passes it to install_update. size is the length the
    // release claims, so a test can name a wrong one on purpose.
    static test::json info(const std::string& version, const std::string& path,
                           std::uint64_t size) {
        return {{"version", version}, {"current_version", "0.1.0"}, {"release_date", "d"},
                {"notes", "n"},       {"msi_url", k_base + path},   {"size", size}};
    }

    // In the update's own folder, beside the page's temporary folder and outside it.
    std::string package_path(const std::string& version) const {
        // The folder's name carries the effective user id, as the application runs under the same
        // user as the test.
        return app->world() + "/tmp/velto-update-" + std::to_string(::geteuid()) + "/Velto-Setup-" +
               version + ".msi";
    }

    // Static, because the suite's setup runs before any fixture object exists.
    static std::string* dir;
    static Packages* packages;
    std::unique_ptr<fakes::FakeBlobStore> store;
    std::unique_ptr<HeadlessClient> app;
    std::string work;
};

std::string* UpdateFlow::dir = nullptr;
Packages* UpdateFlow::packages = nullptr;

TEST_F(UpdateFlow, CheckReadsTheDefaultManifest) {
    // The notes hold an escaped quote and an escaped newline, and the answer below must give them
    // back decoded.
    store->put("/releases/manifest.json",
               {.body = R"({"version":"0.2.0","releaseDate":"2026-12-01","notes":"Fixes \"x\"\n",)"
                        R"("msiUrl":")" +
                        k_base + R"(/releases/Velto-0.2.0.msi","size":77})"});
    start();
    // The command takes no such argument; an extra one must not make it fail.
    auto answer = app->call("check_for_updates", {{"ignored", 1}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, (test::json{{"version", "0.2.0"},
                                        {"current_version", "0.1.0"},
                                        {"release_date", "2026-12-01"},
                                        {"notes", "Fixes \"x\"\n"},
                                        {"msi_url", k_base + "/releases/Velto-0.2.0.msi"},
                                        {"size", 77}}));
    // The log comes on its own pipe: the answer can arrive before its last lines are read.
    ASSERT_TRUE(app->wait_log("Update available! 0.1.0 -> 0.2.0")) << app->log_text();
    const auto log = app->log_text();
    EXPECT_NE(log.find("VELTO_UPDATE_URL not set, using default"), std::string::npos);
    // A text that is not found gives npos, the largest value, which is not below any other
    // position. So the ordering check also fails when the first or second line is missing.
    auto fetched = log.find("Manifest fetched successfully: version=0.2.0");
    auto compared = log.find("Current app version: 0.1.0, Manifest version: 0.2.0");
    auto available = log.find("Update available! 0.1.0 -> 0.2.0");
    EXPECT_TRUE(fetched < compared && compared < available) << log;

    // The redirect leads back to the manifest's own address and is reported as an error, which
    // shows that redirects are not followed even within the host. 599 has no standard reason
    // phrase. The last body is 2 MiB of blanks, twice the limit of 1048576 bytes, and is refused
    // for its size before its content matters.
    const struct {
        Blob blob;
        std::string expected;
    } failures[] = {
        {{.status = 403, .body = "AuthorizationFailure"},
         "Access denied (403) to manifest URL. The Azure Blob Storage container may not be "
         "configured for public access. Please ensure the 'releases' container has 'Blob "
         "(anonymous read access)' enabled in Azure Portal."},
        {{.status = 404, .body = "BlobNotFound"},
         "Failed to fetch manifest: HTTP 404 Not Found - BlobNotFound"},
        {{.status = 302, .headers = {{"Location", k_base + "/releases/manifest.json"}}},
         "Failed to fetch manifest: HTTP 302 Found - "},
        {{.status = 599}, "Failed to fetch manifest: HTTP 599 <unknown status code> - "},
        {{.body = std::string(2 * 1024 * 1024, ' ')},
         "Failed to parse manifest: error decoding response body: the response body is larger "
         "than 1048576 bytes. The response may not be valid JSON. Check if the blob exists and "
         "has correct content."},
    };
    for (const auto& f : failures) {
        // put replaces the blob under the same name, so one running client meets all the answers
        // in turn.
        store->put("/releases/manifest.json", f.blob);
        auto failed = app->call("check_for_updates");
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.error, f.expected);
    }
}

TEST_F(UpdateFlow, CheckRefusesAnAddressBeforeAnyRequest) {
    start(true, {{"VELTO_UPDATE_URL", "http://" + k_host + "/releases/manifest.json"}});
    auto answer = app->call("check_for_updates");
    EXPECT_EQ(answer.error, "Invalid manifest URL: Only HTTPS URLs are allowed");
    // The error text alone would not show when the refusal came; an empty request list shows that
    // nothing was sent.
    EXPECT_TRUE(store->requests().empty());
}

// The manifest comes from the host the source rule checked, as the URL parser reads the
// address: "\" ends the authority of an https URL, so evil.example (this machine too, in here)
// below is part of the path and not the host; blanks around the address go.
TEST_F(UpdateFlow, CheckFetchesFromTheHostItChecked) {
    store->put("/releases/manifest.json",
               {.body = R"({"version":"0.2.0","releaseDate":"d","notes":"n","msiUrl":")" + k_base +
                        R"(/releases/p.msi","size":1})"});
    // In the first address a parser that let the authority run on past the backslash would take
    // what stands before "@" as user information and evil.example as the host. Here the path
    // begins at the backslash, which is sent as "/", so the store is asked for a blob it does not
    // have and answers 404. In the third address backslashes stand for all the slashes and lead to
    // the ordinary manifest.
    const struct {
        std::string address;
        std::string path;   // what the store is asked for
        std::string error;  // empty: the manifest is read
    } cases[] = {
        {k_base + "\\@evil.example/releases/manifest.json", "/@evil.example/releases/manifest.json",
         "Failed to fetch manifest: HTTP 404 Not Found - BlobNotFound"},
        {"  " + k_base + "/releases/manifest.json\t", "/releases/manifest.json", ""},
        {"https:\\\\" + k_host + "\\releases\\manifest.json", "/releases/manifest.json", ""},
    };
    for (const auto& c : cases) {
        // The address is part of the environment, which a process receives at its start, so each
        // case needs a new client.
        start(true, {{"VELTO_UPDATE_URL", c.address}});
        auto answer = app->call("check_for_updates");
        if (c.error.empty()) {
            ASSERT_TRUE(answer.ok) << c.address << ": " << answer.error;
            EXPECT_EQ(answer.value["version"], "0.2.0") << c.address;
        } else {
            EXPECT_EQ(answer.error, c.error) << c.address;
        }
        // The store lives through all the cases and its records grow, so the last entry belongs to
        // the present case. The emptiness check guards the calls to back.
        ASSERT_FALSE(store->requests().empty()) << c.address;
        EXPECT_EQ(store->requests().back(), c.path) << c.address;
        EXPECT_EQ(store->hosts().back(), k_host) << c.address;
    }
}

TEST_F(UpdateFlow, InstallVerifiesAndHandsOverToTheLauncher) {
    store->put("/releases/Velto-0.2.0.msi", {.body = packages->signed_msi});
    start();
    // Sent without waiting for an answer, as a successful installation ends the application. The
    // events and the exit show its progress instead.
    app->send("install_update", {{"updateInfo", info("0.2.0+build.7", "/releases/Velto-0.2.0.msi",
                                                     packages->signed_msi.size())}});
    EXPECT_EQ(app->wait_event("update-status"), test::json("Downloading update..."));
    EXPECT_EQ(app->wait_event("update-status"), test::json("Starting installer..."));
    // The application has to leave by itself with status 0, so that the installer can replace its
    // files.
    auto exit = app->wait_exit(60s);
    ASSERT_TRUE(exit) << exit.error().message;
    EXPECT_EQ(exit->code, 0);

    // The "+" of 0.2.0+build.7 is dropped from the file name, which gives 0.2.0build.7.
    const std::string package = package_path("0.2.0build.7");
    const std::string temp = fs::path(package).parent_path().string() + "/";
    // cmd runs on after the application has exited, so its record may still be on the way.
    auto deadline = std::chrono::steady_clock::now() + test::hang_bound();
    while (!fs::exists(work + "/cmd") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // The last line is the digest of the fifth argument, the launcher script as cmd found it: /C,
    // start, the empty title and /min come before it. It must equal the digest the launcher's own
    // test expects.
    EXPECT_EQ(read_file(work + "/cmd"),
              "[/C]\n[start]\n[]\n[/min]\n[" + temp + "velto-update-launcher.bat]\nMSI=" + package +
                  "\nLOG=" + temp + "velto-update.log\nSTATUS=" + temp +
                  "velto-update-status.log\nEXE=" +
                  fs::path(test::headless_program()).parent_path().string() + "/Velto.exe\n" +
                  "56fa048f1457f6dab9f08ff3c3b9e4107b41b11577e27c037a3ed1fde6ade79e\n");
    EXPECT_EQ(read_file(package), packages->signed_msi);
    // Shows that the path handed on by the environment is the one msiexec received, followed by
    // its switches and the log file. The digest after them is not compared here.
    const auto msiexec = read_file(work + "/msiexec");
    EXPECT_TRUE(msiexec.starts_with("[/i]\n[" + package + "]\n[/qb]\n[/norestart]\n[/l*v]\n[" +
                                    temp + "velto-update.log]\n"))
        << msiexec;
    EXPECT_TRUE(app->wait_log("Update launcher started, exiting app now to allow clean upgrade..."))
        << app->log_text();
    EXPECT_NE(app->log_text().find("Update info: version=0.2.0+build.7, msi_url="),
              std::string::npos);

    // What the installer was handed lies beyond the page's file scope: a page of the same
    // user's next run can replace none of it.
    std::istringstream record(read_file(work + "/cmd"));
    // Collects the two paths from cmd's record. The launcher is the bracketed line that starts
    // with "/" and ends in ".bat", which leaves out "[/C]" and "[/min]"; taking size minus 2
    // characters from position 1 removes the brackets. MSI= is four characters long.
    std::vector<std::string> handed;
    for (std::string line; std::getline(record, line);) {
        if (line.starts_with("[/") && line.ends_with(".bat]"))
            handed.push_back(line.substr(1, line.size() - 2));
        if (line.starts_with("MSI="))
            handed.push_back(line.substr(4));
    }
    // The order is fixed by the record: the launcher first, the package second. handed[1] below
    // relies on both being there.
    ASSERT_EQ(handed.size(), 2u);
    handed.push_back((fs::path(handed[1]).parent_path() / "velto-update-publisher.pem").string());
    // The same world gives the second client the same folders, so it looks at the very files the
    // first one left behind.
    auto next = HeadlessClient::start({.world = app->world()});
    ASSERT_TRUE(next) << next.error().message;
    for (const std::string& path : handed) {
        auto written =
            (*next)->call("plugin:fs|write_text_file", {{"path", path}, {"data", "swapped"}});
        EXPECT_FALSE(written.ok) << path << " could be written by the page";
        EXPECT_TRUE(written.error.starts_with("forbidden path")) << written.error;
        // The refusal is checked against the file itself too, since an error reported after the
        // content was replaced would be no protection.
        EXPECT_NE(read_file(path), "swapped") << path;
    }
}

TEST_F(UpdateFlow, InstallFailuresLeaveTheApplicationRunning) {
    const std::string path = "/releases/p.msi";
    const auto size = packages->signed_msi.size();
    const std::string verify = "Update package verification failed: ";
    // The size is what the release names, not what the store sends. Four bytes more than named
    // break off the reading, a connection cut short fails in reading as well, and one byte too few
    // is found only after the whole body arrived. The three packages with a bad signature name
    // their true lengths, so they pass the size check and fail at the signature.
    const struct {
        Blob blob;
        std::uint64_t size;
        std::string expected;  // a prefix of the error text
    } cases[] = {
        {{.status = 404, .body = "BlobNotFound"}, size, "Download failed: HTTP 404 Not Found"},
        {{.status = 302, .headers = {{"Location", k_base + "/releases/q.msi"}}},
         size,
         "Download failed: HTTP 302 Found"},
        {{.body = packages->signed_msi + "tail"},
         size,
         "Failed to read response: error decoding response body: the response body is larger than"},
        {{.body = packages->signed_msi, .mode = Blob::Mode::cut},
         size + 100,
         "Failed to read response: error decoding response body:"},
        {{.body = packages->signed_msi}, size + 1, verify + "the package is"},
        {{.body = packages->unsigned_msi},
         packages->unsigned_msi.size(),
         verify + "its signature is missing, broken or not the publisher's"},
        {{.body = packages->other_msi},
         packages->other_msi.size(),
         verify + "its signature is missing, broken or not the publisher's"},
        {{.body = packages->altered_msi},
         size,
         verify + "its signature is missing, broken or not the publisher's"},
        {{.body = packages->signed_msi, .mode = Blob::Mode::stall},
         size,
         "Failed to read response: error decoding response body:"},
    };
    start();
    for (const auto& c : cases) {
        store->put(path, c.blob);
        // Clears what the previous case may have left, so each download starts without a package
        // in its place.
        fs::remove(package_path("0.2.0"));
        // The stalled transfer ends only when the client gives up on it, hence the long limit.
        auto answer = app->call("install_update", {{"updateInfo", info("0.2.0", path, c.size)}},
                                {.timeout = 120s});
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(answer.error.starts_with(c.expected)) << answer.error;
        EXPECT_FALSE(fs::exists(work + "/cmd")) << "a launcher was started";
    }
    // Nothing was written for refused answers; only "Downloading update..." went out each time.
    const auto events = app->events();
    // No "Starting installer..." may appear. With the count below this gives exactly one download
    // message for each case.
    for (const auto& e : events)
        if (e.name == "update-status") {
            EXPECT_EQ(e.payload, test::json("Downloading update..."));
        }
    EXPECT_EQ(app->event_count("update-status"), std::size(cases));
    // No manifest was put into the store, so a 404 is the right answer here; what counts is that
    // the same process still replies.
    EXPECT_EQ(app->call("check_for_updates").error,  // still running and answering
              "Failed to fetch manifest: HTTP 404 Not Found - BlobNotFound");
}

TEST_F(UpdateFlow, DownloadStreamsAPackageOfAnySizeToItsFile) {
    // 200 MiB, far above the growth allowed below, so a download held in memory could not stay
    // under the limit by chance.
    constexpr std::uint64_t size = 200ull * 1024 * 1024;
    store->put("/releases/large.msi",
               {.body = std::string(64 * 1024, 'v'), .mode = Blob::Mode::large, .length = size});
    // Under the address sanitizer freed memory waits in a quarantine (256 MiB unless told),
    // which would count as the download's own; a small one leaves the figure to the code.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // The setting is appended to the options already present, so the others stay in force.
    start(true,
          {{"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=1"}});
    // One request first, so that what every request loads is in the baseline.
    EXPECT_FALSE(app->call("check_for_updates").ok);
    // From here the peak counts only what comes after.
    test::PeakMemory memory(app->pid());

    // One byte more named than sent: the whole body is taken and stored, then refused.
    auto answer = app->call("install_update",
                            {{"updateInfo", info("0.2.0", "/releases/large.msi", size + 1)}},
                            {.timeout = test::hang_bound(300s)});
    // The message names both lengths, which shows that all 209715200 bytes were taken before the
    // comparison with 209715201.
    EXPECT_EQ(answer.error, "Update package verification failed: the package is " +
                                std::to_string(size) + " bytes long, the release names " +
                                std::to_string(size + 1));
    // A baseline of zero would mean the memory was not measured, and the growth would then say
    // nothing.
    ASSERT_GT(memory.idle(), 0u);
    // Bytes become KiB here, so the limit below, 32 times 1024, is 32 MiB.
    const auto growth = memory.above_idle() / 1024;
    std::printf("download of %llu MiB: resident %llu KiB before, peak +%llu KiB\n",
                static_cast<unsigned long long>(size >> 20),
                static_cast<unsigned long long>(memory.idle() / 1024),
                static_cast<unsigned long long>(growth));
    EXPECT_LT(growth, 32u * 1024) << "the download held the package in memory";
    // The refused package is still on disk in full length, which shows where the body went while
    // the memory stayed low.
    EXPECT_EQ(fs::file_size(package_path("0.2.0")), size);
}

TEST_F(UpdateFlow, InstallNeedsTheWindowsTools) {
    store->put("/releases/p.msi", {.body = packages->signed_msi});
    start(false);
    auto answer =
        app->call("install_update", {{"updateInfo", info("0.2.0", "/releases/p.msi", 1)}});
    EXPECT_EQ(answer.error,
              "Installing updates needs Windows: the command interpreter (cmd) and Windows "
              "Installer (msiexec) were not found on the search path");
    // The refusal comes before any effect: nothing is requested, no status reaches the page and no
    // package file appears.
    EXPECT_TRUE(store->requests().empty());
    EXPECT_EQ(app->event_count("update-status"), 0u);
    EXPECT_FALSE(fs::exists(package_path("0.2.0")));
}

}  // namespace
}  // namespace velto::update
