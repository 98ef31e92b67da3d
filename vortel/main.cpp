// VORTEL: the translation-search program.
#include "korx/runctl.hpp"
#include "vortel/vortel.hpp"

int main() { return korx::run_program("VORTEL", vortel::vortel_main); }
