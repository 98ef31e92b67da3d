// SELKAN: the translation-vector check.
#include "korx/runctl.hpp"
#include "selkan/selkan.hpp"

int main() { return korx::run_program("SELKAN", selkan::selkan_main); }
