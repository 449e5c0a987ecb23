#pragma once
// Certificates for HTTPS tests, made at test time with the openssl tool: a test authority, a
// server certificate it issued for "localhost" only, and a second authority that issued
// nothing the server shows.

#include <string>

#include "records/result.hpp"
#include "tests/fakes/fake_backend/fake_backend.hpp"

namespace velto::test {

struct TestPki {
    std::string ca_file;           // the authority that issued `localhost`
    std::string other_ca_file;     // an authority unrelated to the server
    fakes::TlsIdentity localhost;  // subject alternative name DNS:localhost, nothing else
};

// Writes the files into `folder` (which must exist).
Result<TestPki> make_test_pki(const std::string& folder);

}  // namespace velto::test
