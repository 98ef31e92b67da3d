// Help text QZHELP: printing of labelled entries of the printable part (xhelp).
#pragma once

namespace korx {

class Context;

// Smallest and largest label key: keys are the nearest integer to 1000 x label.
inline constexpr long HELP_KEY_MIN = 1;
inline constexpr long HELP_KEY_MAX = 999999;

// With iunit > 0: prints the entry with label xlab of the printable part of QZHELP
// (read on slot iunit) on slot iout, each line as "(1X,A72)". With iunit <= 0: closes
// the slot on which QZHELP is open (KEEP) and forgets it. A missing file or label
// is an error stop.
void xhelp(Context& ctx, int iunit, int iout, double xlab);

}  // namespace korx
