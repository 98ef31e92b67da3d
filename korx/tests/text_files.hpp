// Small text-file helpers for kernel tests: write a fixture, read a file back as lines or
// as its bytes, write bytes as they are.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korx::testing {

inline void write_lines(const std::filesystem::path& name, const std::vector<std::string>& lines) {
    std::ofstream out(name);
    for (const auto& line : lines) out << line << '\n';
}

inline std::vector<std::string> read_lines(const std::filesystem::path& name) {
    std::ifstream in(name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The whole file as it stands on disk, line ends and all (empty when it cannot be read).
inline std::string read_bytes(const std::filesystem::path& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the bytes as they are (no line-end conversion), replacing the file.
inline void write_bytes(const std::filesystem::path& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

// The help text every start needs: entry 10 (listing not closed) and 11 (new LIS1).
inline void write_help_fixture() {
    write_lines("qzhelp", {"$XPRINT", "+10 Listing closed incorrectly", "  See the end of LIS1.",
                           "+11 QUORAN listing", "  Results of every program follow.", "++"});
}

}  // namespace korx::testing
