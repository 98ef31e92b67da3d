// VERO: the Fourier program.
#include "four/vero.hpp"
#include "korx/runctl.hpp"

int main() { return korx::run_program("VERO", four::vero_main); }
