// A fresh temporary working directory for a test: entered on construction, left and
// removed on destruction.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace korx::testing {

// Gives the process a new, empty working directory, so that tests can use relative file names. The
// working directory belongs to the whole process: nested objects have to end in reverse order.
class TempDir {
public:
    TempDir() : previous_(std::filesystem::current_path()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "quoran-test-XXXXXX").string();
        // mkdtemp replaces the X's in this very buffer, so afterwards pattern holds the real name.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary directory from " + pattern);
        }
        path_ = pattern;
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        // With an error code neither call throws out of the destructor; the directory is left
        // before it is removed.
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace korx::testing
