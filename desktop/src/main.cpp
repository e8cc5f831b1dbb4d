/*
 * Hands the process arguments to host_entry and returns its exit code.
 */
#include "src/run_app.h"

int main(int argc, char** argv) { return vyk::host_entry(argc, argv); }
