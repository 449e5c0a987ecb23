/*
 * Builds a set of certificates by running the openssl tool as a child process for each step. Two
 * self-signed authorities come first, then a key and signing request for localhost, which the
 * first authority signs. Later steps read files that earlier ones wrote, so their order matters.
 * The first openssl failure ends the work and is returned, leaving the files written so far in the
 * folder.
 */
#include "tests/support/test_pki.hpp"

#include <fstream>
#include <vector>

#include "platform/line_reader.hpp"
#include "platform/process.hpp"
#include "tests/support/test_env.hpp"

namespace velto::test {
namespace {

Result<void> openssl(std::vector<std::string> args) {
    platform::ProcessOptions options{.program = "openssl", .args = std::move(args)};
    options.pipe_stdin = false;
    options.pipe_stdout = false;
    auto started = platform::Process::start(options);
    if (!started)
        return fail("cannot start openssl: " + started.error().message);
    auto errors = started->take_stderr();
    std::string text;
    if (errors) {
        // Standard error is read before the wait, because a child blocked on a full pipe would not
        // exit. The text is used only when the exit status reports failure.
        platform::LineReader reader(std::move(*errors), max_child_line);
        while (auto line = reader.read_line()) {
            if (!*line)
                break;
            text += **line + "\n";
        }
    }
    auto status = started->wait();
    if (!status)
        return fail("openssl: " + status.error().message);
    if (!status->success())
        return fail("openssl " + status->debug_text() + ": " + text);
    return {};
}

Result<void> make_authority(const std::string& stem, const std::string& name) {
    // With -nodes the key is stored unencrypted, so no passphrase is asked for. The stem "/t/ca"
    // gives "/t/ca.key" and "/t/ca.pem".
    return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", stem + ".key", "-out", stem + ".pem", "-days", "2",
                    "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

}  // namespace

Result<TestPki> make_test_pki(const std::string& folder) {
    // The authority paths must equal the stems passed to make_authority plus ".pem".
    TestPki pki{.ca_file = folder + "/ca.pem",
                .other_ca_file = folder + "/other-ca.pem",
                .localhost = {.certificate_file = folder + "/localhost.pem",
                              .key_file = folder + "/localhost.key"}};
    if (auto made = make_authority(folder + "/ca", "Velto Test CA"); !made)
        return made.error();
    if (auto made = make_authority(folder + "/other-ca", "Velto Other CA"); !made)
        return made.error();
    const std::string extensions = folder + "/localhost.ext";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(extensions) << "subjectAltName=DNS:localhost\n"
                                 "basicConstraints=CA:FALSE\n"
                                 "keyUsage=critical,digitalSignature\n"
                                 "extendedKeyUsage=serverAuth\n";
    if (auto made = openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                             "-nodes", "-keyout", pki.localhost.key_file, "-out",
                             folder + "/localhost.csr", "-subj", "/CN=localhost"});
        !made)
        return made.error();
    // The extensions come from the -extfile, not from the request, so the DNS name enters the
    // certificate here.
    if (auto made = openssl({"x509", "-req", "-in", folder + "/localhost.csr", "-CA", pki.ca_file,
                             "-CAkey", folder + "/ca.key", "-CAcreateserial", "-out",
                             pki.localhost.certificate_file, "-days", "2", "-extfile", extensions});
        !made)
        return made.error();
    return pki;
}

}  // namespace velto::test
