// Runs the built QZSTART in the current directory with call words and piped answers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korx/tests/text_files.hpp"

namespace qzstart::testing {

inline const std::filesystem::path QZSTART_EXE = std::filesystem::path(QUORAN_BINARY_DIR) / "bin" / "qzstart";

// Writes QZJOB and the answers, removes a leftover QZSYST (as the command script does
// before every job), runs QZSTART and returns its terminal output. The run must end by
// itself within the timeout.
inline std::string run_qzstart(const std::string& call_words, const std::vector<std::string>& answers) {
    korx::testing::write_lines("qzjob", {call_words});
    korx::testing::write_lines("answers", answers);
    std::filesystem::remove("qzsyst");
    const std::string command = "timeout 20 " + QZSTART_EXE.string() + " < answers > terminal 2> errors";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << "QZSTART did not end by itself: " << call_words;
    std::ifstream in("terminal");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace qzstart::testing
