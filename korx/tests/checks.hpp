// Small checks shared by tests: whether a listing holds a text, and the error stop an
// action makes.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "korx/runctl.hpp"

namespace korx::testing {

// Whether any line holds the text.
inline bool contains(const std::vector<std::string>& lines, std::string_view text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The error stop an action makes; a failure when it makes none.
inline ErrorStop stop_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ErrorStop& stop) {
        return stop;
    }
    ADD_FAILURE() << "no error stop";
    return {};
}

}  // namespace korx::testing
