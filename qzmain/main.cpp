// QZMAIN: the main calculation program.
#include "korx/runctl.hpp"
#include "qzmain/driver.hpp"

int main() { return korx::run_program("QZMAIN", qzmain::qzmain_main); }
