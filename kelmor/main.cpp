// KELMOR: phase extension of the difference structure by the tangent formula.
#include "kelmor/input.hpp"
#include "korx/runctl.hpp"

int main() { return korx::run_program("KELMOR", kelmor::kelmor_body); }
