// The test fixture of a translation-search job made from known atoms (job_builder.hpp).
#pragma once

#include <gtest/gtest.h>

#include "vortel/tests/job_builder.hpp"

namespace vortel::testing {

class VortelJob : public ::testing::Test, public Job {};

}  // namespace vortel::testing
