/*
 * Hands the command line to qttest::RunTests and returns its result as the process exit code.
 */
#include "support/QtTestMain.h"

int main(int argc, char** argv) { return qttest::RunTests(argc, argv); }
