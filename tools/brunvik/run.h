// The command line and run flow of brunvik: reads the arguments, settles
// where the settings come from, checks the operation, prepares an entity
// transfer, reads the store's settings and hands over to the store half
// (store_run.h). Progress goes to standard output and errors to standard
// error, one line each, control characters escaped (messages.h).
#ifndef TOOLS_BRUNVIK_RUN_H_
#define TOOLS_BRUNVIK_RUN_H_

namespace brunvik {

// The organisation identifier of entity prefixes when `org` is unset.
inline constexpr char kDefaultOrganizationId[] = "100000001";

// Writes the usage text to standard output.
void printUsage();

// One run of the program; argv[0] is the program's name. Returns the exit
// status: 0 for a finished run, 1 for any error (reported before returning).
// SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGXFSZ end the run at once with 128 +
// the signal number, removing the part file of a download in flight
// (part_file.h).
int RunBrunvik(int argc, char** argv);

}  // namespace brunvik

#endif  // TOOLS_BRUNVIK_RUN_H_
