// velto-embed-assets: turns a page build folder into C++ data. Every file becomes one Brotli
// stream under the key "/" + its path in the folder; script files add their SHA-256 source
// expression to the script hash list. The generated file defines one function answering an
// EmbeddedAssetTable over that data.
//
//   velto-embed-assets --folder DIR --output FILE.cpp --function ns::name

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

struct Entry {
    std::string key;
    std::vector<unsigned char> data;
};

std::string extension_type(const std::string& key) {
    static const std::vector<std::pair<std::string, std::string>> types{
        {".html", "text/html"},        {".htm", "text/html"},       {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".css", "text/css"},        {".json", "application/json"},
        {".svg", "image/svg+xml"},     {".png", "image/png"},       {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},       {".webp", "image/webp"},
        {".ico", "image/x-icon"},      {".woff2", "font/woff2"},    {".woff", "font/woff"},
        {".ttf", "font/ttf"},          {".otf", "font/otf"},        {".txt", "text/plain"},
        {".wasm", "application/wasm"}, {".map", "application/json"}};
    auto dot = key.rfind('.');
    auto slash = key.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    auto ext = key.substr(dot);
    for (const auto& [e, type] : types) {
        if (e == ext)
            return type;
    }
    return "";
}

std::string base64(const unsigned char* data, std::size_t size) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < size; i += 3) {
        unsigned n = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
        for (int shift : {18, 12, 6, 0})
            out += alphabet[(n >> shift) & 63u];
    }
    if (i < size) {
        unsigned n = unsigned(data[i]) << 16;
        if (i + 1 < size)
            n |= unsigned(data[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63u];
        out += alphabet[(n >> 12) & 63u];
        out += i + 1 < size ? alphabet[(n >> 6) & 63u] : '=';
        out += '=';
    }
    return out;
}

bool sha256(const std::vector<unsigned char>& data, unsigned char (&digest)[32]) {
    unsigned int length = 0;
    return EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) == 1 &&
           length == 32;
}

std::vector<unsigned char> compress(const std::vector<unsigned char>& data) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), data.data(), &size, out.data())) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

// Case-insensitive order of names, as the hash list is kept.
bool less_folded(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int usage() {
    std::cerr << "usage: velto-embed-assets --folder DIR --output FILE.cpp --function ns::name\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::string output;
    std::string function;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--folder")
            folder = argv[i + 1];
        else if (flag == "--output")
            output = argv[i + 1];
        else if (flag == "--function")
            function = argv[i + 1];
        else
            return usage();
    }
    if (folder.empty() || output.empty() || function.empty() || argc % 2 == 0)
        return usage();

    try {
        std::vector<Entry> entries;
        for (const auto& item : stdfs::recursive_directory_iterator(folder)) {
            if (!item.is_regular_file())
                continue;
            std::ifstream in(item.path(), std::ios::binary);
            if (!in)
                throw std::runtime_error("cannot read " + item.path().string());
            Entry entry;
            entry.key = "/" + stdfs::relative(item.path(), folder).generic_string();
            entry.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            entries.push_back(std::move(entry));
        }
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.key < b.key; });

        std::vector<std::pair<std::string, std::string>> hashes;  // name, expression
        for (const auto& entry : entries) {
            if (!entry.key.ends_with(".js"))
                continue;
            unsigned char digest[32];
            if (!sha256(entry.data, digest))
                throw std::runtime_error("sha-256 failed");
            hashes.emplace_back(entry.key, "'sha256-" + base64(digest, 32) + "'");
        }
        std::sort(hashes.begin(), hashes.end(),
                  [](const auto& a, const auto& b) { return less_folded(a.first, b.first); });

        auto separator = function.rfind("::");
        std::string ns = separator == std::string::npos ? "" : function.substr(0, separator);
        std::string name =
            separator == std::string::npos ? function : function.substr(separator + 2);

        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << "// Generated by velto-embed-assets from " << folder << ". Do not edit.\n";
        out << "#include <array>\n#include <cstdint>\n#include <string_view>\n\n";
        out << "#include \"framework/assets.hpp\"\n\nnamespace {\n\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto stream = compress(entries[i].data);
            out << "constexpr std::array<std::uint8_t, " << stream.size() << "> stream_" << i
                << "{";
            for (std::size_t k = 0; k < stream.size(); ++k) {
                if (k % 24 == 0)
                    out << "\n    ";
                out << static_cast<unsigned>(stream[k]) << ",";
            }
            out << "\n};\n";
        }
        out << "\nconst velto::fw::EmbeddedAsset assets[] = {\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            out << "    {" << quoted(entries[i].key) << ", stream_" << i << ", "
                << entries[i].data.size() << "u, " << quoted(extension_type(entries[i].key))
                << "},\n";
        }
        if (entries.empty())
            out << "    {\"\", {}, 0u, \"\"},\n";
        out << "};\n\nconstexpr std::string_view script_hashes[] = {\n";
        for (const auto& [key, expression] : hashes)
            out << "    " << quoted(expression) << ",\n";
        if (hashes.empty())
            out << "    \"\",\n";
        out << "};\n\n}  // namespace\n\n";
        if (!ns.empty())
            out << "namespace " << ns << " {\n\n";
        out << "const velto::fw::AssetTable& " << name << "() {\n";
        out << "    static const velto::fw::EmbeddedAssetTable table(\n"
            << "        std::span<const velto::fw::EmbeddedAsset>(assets, " << entries.size()
            << "),\n"
            << "        std::span<const std::string_view>(script_hashes, " << hashes.size()
            << "));\n"
            << "    return table;\n}\n";
        if (!ns.empty())
            out << "\n}  // namespace " << ns << "\n";
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + output);
    } catch (const std::exception& error) {
        std::cerr << "velto-embed-assets: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
