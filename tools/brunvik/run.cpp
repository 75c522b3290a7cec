#include "tools/brunvik/run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/brunvik/config.h"
#include "tools/brunvik/messages.h"
#include "tools/brunvik/part_file.h"
#include "tools/brunvik/store_run.h"

namespace brunvik {

namespace fs = std::filesystem;

namespace {

// The arguments of one run, as the command line gives them.
struct Arguments {
  std::string config_file;  // empty: settings come from the profile file
  std::string operation;
  std::vector<std::string> rest;  // everything after the operation
  // Options of the entity operations; empty when not given.
  std::string project;
  std::string entity;
  std::string output;
  std::string input;
  std::string profile;
};

bool IsEntityOperation(const std::string& operation) {
  return operation == "-ed" || operation == "-eu";
}

// Takes the value of each option that has an argument after it, whatever that
// argument holds; any other word, and an option with nothing after it, is
// skipped. A repeated option keeps its last value.
void CollectOptions(Arguments* args) {
  static const std::pair<const char*, std::string Arguments::*> kOptions[] = {
      {"-project", &Arguments::project}, {"-entity", &Arguments::entity},
      {"-output", &Arguments::output},   {"-input", &Arguments::input},
      {"-profile", &Arguments::profile},
  };
  const std::vector<std::string>& words = args->rest;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    for (const auto& option : kOptions) {
      if (words[i] == option.first) {
        args->*option.second = words[++i];
        break;
      }
    }
  }
}

// Reports an error that the usage text follows; returns the exit status.
int UsageError(const std::string& message) {
  PrintError(message);
  printUsage();
  return 1;
}

int Fail(const std::string& message) {
  PrintError(message);
  return 1;
}

std::string SystemReason(int error) { return std::strerror(error); }

// The settings lookup of one run: the configuration file or the profile map.
class Settings {
 public:
  Settings(const std::string& config_file, ProfileMap profile)
      : config_file_(config_file), profile_(std::move(profile)) {}

  std::string Get(const std::string& key, const std::string& default_value = "") const {
    return GetConfigValue(key, config_file_, profile_, default_value);
  }
  // The long key, and the short one only when the long one is unset.
  std::string GetLongOrShort(const std::string& long_key, const std::string& short_key) const {
    std::string value = Get(long_key);
    return value.empty() ? Get(short_key) : value;
  }

 private:
  std::string config_file_;
  ProfileMap profile_;
};

// The entity steps of "-ed": the destination folder is created before the
// store's settings are read. Fills the job or reports the failure.
bool PrepareEntityDownload(const Arguments& args, const std::string& prefix, TransferJob* job) {
  fs::path output = args.output;
  if (output.empty()) {
    std::error_code error;
    output = fs::current_path(error);
    if (error) {
      Fail("Error: Cannot read the current folder: " + error.message());
      return false;
    }
  }
  fs::path destination = output / args.project / args.entity;
  std::error_code error;
  fs::create_directories(destination, error);
  if (error) {
    Fail("Error: Cannot create folder " + destination.string() + ": " + error.message());
    return false;
  }
  job->direction = Direction::Download;
  job->local = destination.string();
  job->remote = prefix;
  PrintLine("Downloading entity from: " + prefix);
  PrintLine("To: " + job->local);
  return true;
}

// The entity steps of "-eu": the input must exist (links are followed).
bool PrepareEntityUpload(const Arguments& args, const std::string& prefix, TransferJob* job) {
  struct stat status;
  if (::stat(args.input.c_str(), &status) != 0) {
    const int error = errno;  // before building the message can change it
    if (error == ENOENT || error == ENOTDIR) {
      Fail("Error: Input path does not exist: " + args.input);
    } else {
      Fail("Error: Cannot read the status of " + args.input + ": " + SystemReason(error));
    }
    return false;
  }
  job->direction = Direction::Upload;
  job->local = args.input;
  job->remote = prefix;
  PrintLine("Uploading entity from: " + args.input);
  PrintLine("To: " + prefix);
  return true;
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    printUsage();
    return 1;
  }
  std::vector<std::string> words(argv + 1, argv + argc);

  // A first argument that does not begin with "-" (also an empty one) names
  // the configuration file; the operation follows it.
  Arguments args;
  size_t operation_index = 0;
  if (words[0].empty() || words[0][0] != '-') {
    if (words.size() < 2) {
      printUsage();
      return 1;
    }
    args.config_file = words[0];
    operation_index = 1;
  }
  args.operation = words[operation_index];
  args.rest.assign(words.begin() + operation_index + 1, words.end());
  if (IsEntityOperation(args.operation)) CollectOptions(&args);

  ProfileMap profile;
  if (args.config_file.empty()) {
    profile = LoadProfile(args.profile);
    if (profile.empty())
      return Fail("Error: No config file provided and no default profile found.");
  }
  const Settings settings(args.config_file, std::move(profile));

  TransferJob job;
  const std::string& op = args.operation;
  if (op == "-u" || op == "-d") {
    if (args.rest.size() < 2) return UsageError("Error: Missing paths for " + op + " operation.");
    if (op == "-u") {
      job.direction = Direction::Upload;
      job.local = args.rest[0];
      job.remote = args.rest[1];
    } else {
      // -d <remote_path> <local_path>, as the usage text shows.
      job.direction = Direction::Download;
      job.remote = args.rest[0];
      job.local = args.rest[1];
    }
  } else if (IsEntityOperation(op)) {
    if (args.project.empty() || args.entity.empty()) {
      return UsageError("Error: -project and -entity are required for " + op + " operation.");
    }
    if (op == "-eu" && args.input.empty()) {
      return UsageError("Error: -input is required for -eu operation.");
    }
    const std::string org = settings.Get("org", kDefaultOrganizationId);
    const std::string prefix = org + "@" + args.project + "@" + args.entity;
    bool ready = op == "-ed" ? PrepareEntityDownload(args, prefix, &job)
                             : PrepareEntityUpload(args, prefix, &job);
    if (!ready) return 1;
  } else {
    return UsageError("Error: Invalid operation.");
  }

  const std::string provider = settings.Get("storage_provider");
  if (provider.empty()) return Fail("Error: storage_provider not specified.");

  if (provider == "AZURE") {
    AzureSettings azure;
    azure.connection_string =
        settings.GetLongOrShort("storage_connection_string", "connection_string");
    azure.container_name = settings.GetLongOrShort("storage_container_name", "container_name");
    if (azure.connection_string.empty() || azure.container_name.empty()) {
      return Fail("Error: Missing Azure configuration (connection_string, container_name).");
    }
    return RunAzure(azure, job);
  }
  if (provider == "AWS") {
    AwsSettings aws;
    aws.region = settings.GetLongOrShort("storage_region", "region");
    aws.bucket_name = settings.GetLongOrShort("storage_bucket_name", "bucket_name");
    aws.access_key_id = settings.GetLongOrShort("storage_access_key_id", "access_key_id");
    aws.secret_access_key =
        settings.GetLongOrShort("storage_secret_access_key", "secret_access_key");
    if (aws.region.empty() || aws.bucket_name.empty()) {
      return Fail("Error: Missing AWS configuration (region, bucket_name).");
    }
    return RunAws(aws, job);
  }
  return Fail("Error: Unknown or unsupported storage provider: " + provider);
}

}  // namespace

void printUsage() {
  std::cout << "Usage: brunvik [config.ini] <operation> [options]\n"
            << "\nOperations:\n"
            << "  -u  <local_path> <remote_path>    Upload file or folder\n"
            << "  -d  <remote_path> <local_path>    Download file or folder\n"
            << "  -ed -project <id> -entity <id> [-output <path>]  Download entity\n"
            << "  -eu -project <id> -entity <id> -input <path>     Upload entity\n"
            << "\nExamples:\n"
            << "  brunvik config.ini -u ./local/file.txt remote/path/file.txt\n"
            << "  brunvik config.ini -d remote/folder ./local/folder\n"
            << "  brunvik -ed -project proj123 -entity ent456\n"
            << "  brunvik -ed -project proj123 -entity ent456 -output ./downloads\n"
            << "  brunvik -eu -project proj123 -entity ent456 -input ./data\n"
            << "\nNote: If no config.ini is provided, uses default profile from ~/.zorv/profiles\n";
}

int RunBrunvik(int argc, char** argv) {
  InstallInterruptHandlers();
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    // Only an allocation or file-system failure gets here; the store half
    // reports its own exceptions.
    PrintError(std::string("Error: ") + e.what());
    return 1;
  }
}

}  // namespace brunvik
