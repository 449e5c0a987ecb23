// The fs plugin's whole-file commands end to end through velto-headless, judged by their answers
// and by the process's peak memory (VmHWM, reset before each call): a read holds the file once,
// a read above the limit is refused before any of it is read, a copy keeps holes, and a write
// takes its bytes as the raw payload with its path and options in the call's headers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "records/base64.hpp"
#include "tests/framework/fs_e2e.hpp"
#include "tests/support/files.hpp"
#include "tests/support/headless_client.hpp"
#include "tests/support/peak_memory.hpp"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

// What a call may hold beyond its copies of the data: the answer's pieces, the runtime's own.
constexpr std::uint64_t slack = 16 * MiB;
// How many times its data a call may hold at its peak. Under the address sanitizer a freed block
// waits in its quarantine (the buffer a growing one left behind) and every byte has shadow
// memory besides: up to one copy more.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t copies = 3;
#else
constexpr std::uint64_t copies = 2;
#endif

std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t state = 2463534242u;
    for (auto& c : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    return out;
}

std::string base64(std::string_view bytes) {
    return records::encode_base64(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

using FrameworkFsContent = HeadlessFsTest;

// A sparse file above 1 GiB, by both read commands: its size is taken from the file, so the
// refusal comes before a byte of it is read or a buffer for it is made.
TEST_F(FrameworkFsContent, AReadAboveTheLimitIsRefusedBeforeAnyOfItIsRead) {
    for (const std::uint64_t size : {(1u << 30) + 1ull, 4ull << 30}) {
        const fs::path file = m_temp / "huge.bin";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "%PDF";
        ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
        for (const char* command : {"plugin:fs|read_file", "plugin:fs|read_text_file"}) {
            SCOPED_TRACE(std::string(command) + " of " + std::to_string(size));
            PeakMemory memory(m_app->pid());
            const Answer answer = m_app->call(command, in_temp("huge.bin"));
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.error, "failed to read file " + file.string() +
                                        ": File too large (a read takes at most 1 GiB)");
            EXPECT_LT(memory.above_idle(), slack);
        }
    }
}

// The file's bytes, held once on the way: its buffer made at its size, the answer's text
// written a piece at a time.
TEST_F(FrameworkFsContent, AReadAnswersTheFileHoldingItOnce) {
    const std::string content = pattern(64 * MiB);
    std::ofstream(m_temp / "doc.pdf", std::ios::binary) << content;
    PeakMemory memory(m_app->pid());
    const Answer answer = m_app->call("plugin:fs|read_file", in_temp("doc.pdf"));
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(decoded(answer) == content) << "the answer is not the file";
    EXPECT_LT(memory.above_idle(), copies * content.size() + slack);
}

// Files whose size the system does not tell are read in pieces: a /proc file, and a pipe, which
// neither holds the open until a writer comes nor waits past its writer's end.
TEST_F(FrameworkFsContent, FilesOfNoToldSizeAreReadInPieces) {
    const std::string status = "/proc/" + std::to_string(m_app->pid()) + "/status";
    m_app->script_dialog({{"kind", "file"}, {"path", status}});
    ASSERT_TRUE(m_app->call("plugin:dialog|open", {{"multiple", false}}).ok);
    const Answer proc = m_app->call("plugin:fs|read_text_file", {{"path", status}});
    ASSERT_TRUE(proc.ok) << proc.error;
    EXPECT_NE(decoded(proc).find("VmHWM:"), std::string::npos) << decoded(proc);

    const fs::path fifo = m_temp / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Answer lonely = m_app->call("plugin:fs|read_file", in_temp("pipe"));
    ASSERT_TRUE(lonely.ok) << lonely.error;
    EXPECT_EQ(decoded(lonely), "");

    // A writer that wrote and then ends once the command has the pipe open.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "piped", 5), 5);
    const auto id = m_app->send("plugin:fs|read_file", in_temp("pipe"));
    const fs::path fds = "/proc/" + std::to_string(m_app->pid()) + "/fd";
    const bool opened = wait_until([&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(fds, error)) {
            if (fs::read_symlink(entry.path(), error) == fifo)
                return true;
        }
        return false;
    });
    ::close(writer);
    ASSERT_TRUE(opened);
    const Answer piped = m_app->wait_answer(id);
    ASSERT_TRUE(piped.ok) << piped.error;
    EXPECT_EQ(decoded(piped), "piped");
}

// A 2 GiB file that is mostly hole: the copy has its size and its bytes, and its data only.
TEST_F(FrameworkFsContent, ACopyKeepsASparseFileSparse) {
    const fs::path from = m_temp / "sparse.bin";
    const off_t size = off_t{2} << 30;
    {
        const int fd = ::open(from.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "middle", 6, off_t{1} << 30), 6);
        ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
        ::close(fd);
    }
    PeakMemory memory(m_app->pid());
    const Answer answer =
        m_app->call("plugin:fs|copy_file",
                    {{"fromPath", "sparse.bin"},
                     {"toPath", "copy.bin"},
                     {"options", {{"fromPathBaseDir", temp_dir}, {"toPathBaseDir", temp_dir}}}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_LT(memory.above_idle(), slack);
    const fs::path to = m_temp / "copy.bin";
    struct stat info {};
    ASSERT_EQ(::stat(to.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, size);
    EXPECT_LT(static_cast<std::uint64_t>(info.st_blocks) * 512, 4 * MiB) << "the holes were filled";
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto at = [&](off_t offset, std::size_t length) {
        std::string out(length, '?');
        const ssize_t got = ::pread(fd, out.data(), length, offset);
        out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return out;
    };
    EXPECT_EQ(at(0, 6), std::string("head\0\0", 6));
    EXPECT_EQ(at((off_t{1} << 30) - 1, 8), std::string("\0middle\0", 8));
    EXPECT_EQ(at(size - 6, 10), std::string("\0\0tail", 6));

    // A copy onto itself leaves it as it was.
    const Answer onto_itself =
        m_app->call("plugin:fs|copy_file",
                    {{"fromPath", "copy.bin"},
                     {"toPath", "copy.bin"},
                     {"options", {{"fromPathBaseDir", temp_dir}, {"toPathBaseDir", temp_dir}}}});
    ASSERT_TRUE(onto_itself.ok) << onto_itself.error;
    ASSERT_EQ(::stat(to.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, size);
    EXPECT_EQ(at(0, 4), "head");
    ::close(fd);
}

// write_file as the page sends it: the bytes as the payload, the path percent-encoded and the
// options as JSON text in headers; and as a list of numbers, as a caller still may.
TEST_F(FrameworkFsContent, AWriteTakesRawBytesWithItsArgumentsInHeaders) {
    const std::string content = pattern(64 * MiB);
    {
        PeakMemory memory(m_app->pid());
        const Answer answer = m_app->call_bytes(
            "plugin:fs|write_file", base64(content),
            {.headers = json{{"path", "a%20b%C3%A9.bin"}, {"options", R"({"baseDir":12})"}}});
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_LT(memory.above_idle(), copies * content.size() + slack);
    }
    EXPECT_TRUE(read_file(m_temp / "a bé.bin") == content) << "the file is not the bytes sent";

    struct Case {
        const char* name;
        bool bytes;
        json args;  // for a bytes call, its headers
        std::string data;
        const char* file;
        std::string expected;
    };
    const Case cases[] = {
        {"append with its options in a header (names in any case)",
         true,
         {{"Path", "small.txt"}, {"OPTIONS", R"({"baseDir":12,"append":true})"}},
         "one",
         "small.txt",
         "one"},
        {"append again",
         true,
         {{"path", "small.txt"}, {"options", R"({"baseDir":12,"append":true})"}},
         "two",
         "small.txt",
         "onetwo"},
        {"a list of numbers",
         false,
         {{"path", "numbers.bin"}, {"options", {{"baseDir", temp_dir}}}, {"data", {0, 1, 255}}},
         "",
         "numbers.bin",
         std::string("\0\1\xff", 3)},
        {"no bytes at all",
         true,
         {{"path", "empty.bin"}, {"options", R"({"baseDir":12})"}},
         "",
         "empty.bin",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer =
            c.bytes ? m_app->call_bytes("plugin:fs|write_file", base64(c.data), {.headers = c.args})
                    : m_app->call("plugin:fs|write_file", c.args);
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.value, nullptr);
        EXPECT_EQ(read_file(m_temp / c.file), c.expected);
    }
}

TEST_F(FrameworkFsContent, AWriteWithBadHeadersFailsAndWritesNothing) {
    struct Case {
        const char* name;
        json headers;
        std::string error;
    };
    const std::string missing_path =
        "invalid args `path` for command `plugin:fs|write_file`: command plugin:fs|write_file "
        "missing required key path";
    const Case cases[] = {
        {"no headers", json::object(), missing_path},
        {"options but no path", {{"options", R"({"baseDir":12})"}}, missing_path},
        {"options that are no JSON",
         {{"path", "x.bin"}, {"options", "{baseDir:12}"}},
         "invalid args `options` for command `plugin:fs|write_file`: key must be a string at line "
         "1 column 2"},
        {"a path outside the scope", {{"path", "/etc/x.bin"}}, "forbidden path: /etc/x.bin"},
        {"an absolute path with a base directory",
         {{"path", (m_temp / "x.bin").string()}, {"options", R"({"baseDir":12})"}},
         "forbidden path: " + (m_temp / "x.bin").string()},
        {"a NUL in the path",
         {{"path", "x.bin%00.txt"}, {"options", R"({"baseDir":12})"}},
         std::string("forbidden path: x.bin\0.txt", 26)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer =
            m_app->call_bytes("plugin:fs|write_file", base64("data"), {.headers = c.headers});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, c.error);
    }
    EXPECT_FALSE(fs::exists(m_temp / "x.bin"));

    // Headers that are no object of texts never reach the command.
    const Answer line =
        m_app->call_bytes("plugin:fs|write_file", base64("data"), {.headers = json{{"path", 12}}});
    EXPECT_EQ(line.error, R"(host refused the line: "\"headers\" must be an object of texts")");
}

}  // namespace
}  // namespace velto::test
