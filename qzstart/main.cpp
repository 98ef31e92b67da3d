// QZSTART: the job starter, the first program of every job.
#include "korx/runctl.hpp"
#include "qzstart/dispatch.hpp"

int main() { return korx::run_program("QZSTART", qzstart::qzstart_main); }
