// A job directory for the tests of QZMAIN's driver and coefficient routines: the merge
// fixture's context and crystal, and the run state of QZMAIN with the driver's initial
// values.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "korx/binary.hpp"
#include "korx/runctl.hpp"
#include "qzmain/state.hpp"
#include "qzmain/tests/binary_readback.hpp"
#include "qzmain/tests/merge_fixture.hpp"

namespace qzmain::testing {

class QzmainFixture : public MergeFixture {
protected:
    QzmainFixture() {
        q.dd(difdif::OPTION) = NO_OPTION;
        q.fc.real(korx::fcalca::BP) = 2.0;
        q.fc.real(korx::fcalca::BR) = 2.0;
        q.fc.real(korx::fcalca::SCALE) = 1.0;
    }

    // CONDA with its header and the given cards.
    void write_conda(const std::vector<std::string>& cards) {
        std::vector<std::string> lines{"CONDA  TEST"};
        lines.insert(lines.end(), cards.begin(), cards.end());
        write_lines("test.conda", lines);
    }

    // The error stop that a call makes (code -9999 when it makes none).
    template <typename F>
    korx::ErrorStop stop_of(F&& call) {
        try {
            call();
        } catch (const korx::ErrorStop& stop) {
            return stop;
        }
        return korx::ErrorStop{"", -9999, "", false};
    }

    using Coefficients = BinaryReadback<std::array<float, BINFFT_NIT>>;
    Coefficients read_binfft() {
        ctx.units.close_all();
        return read_binary_file(ctx, BINFFT_SLOT, "BINFFT", std::array<float, BINFFT_NIT>{});
    }

    Qzmain q;
};

}  // namespace qzmain::testing
