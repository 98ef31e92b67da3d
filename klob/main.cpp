// KLOB: the utility program.
#include "klob/driver.hpp"
#include "korx/runctl.hpp"

int main() { return korx::run_program("KLOB", klob::klob_main); }
