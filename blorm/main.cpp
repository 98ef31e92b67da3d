// BLORM: the Patterson vector-search program.
#include "blorm/driver.hpp"
#include "korx/runctl.hpp"

int main() { return korx::run_program("BLORM", blorm::blorm_main); }
