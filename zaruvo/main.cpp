// ZARUVO: the orientation-search program.
#include "korx/runctl.hpp"
#include "zaruvo/driver.hpp"

int main() { return korx::run_program("ZARUVO", zaruvo::zaruvo_main); }
