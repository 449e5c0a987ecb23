#pragma once
// A whole file's bytes, for tests that look at what was written.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velto::test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace velto::test
