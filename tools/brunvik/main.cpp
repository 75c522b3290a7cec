/*
 * Program entry: passes the arguments to RunBrunvik and returns its result.
 */
#include "tools/brunvik/run.h"

int main(int argc, char** argv) { return brunvik::RunBrunvik(argc, argv); }
