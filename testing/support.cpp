/*
 * Test helpers that drive outside programs (curl, the aws CLI and a node blob tool) to set up
 * stores, read data back and write it independently of the project's client, and to steer the
 * fault fronts through their control API. Almost every helper ends in RunProgram, which forks the
 * program with the parent's environment plus overrides from HelperEnv, AwsEnv or BlobEnv, and
 * collects its output under a timeout. TempDir holds the files passed to and from those programs
 * and is removed when it goes out of scope. Faults carry the test process's id as their owner, so
 * ClearFaults removes only this process's faults. The rest reports a closed loopback port and
 * reads or resets the process's memory figures from /proc.
 */
#include "testing/support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

// RunProgram copies the parent's whole environment from this before it applies a helper's
// overrides.
extern char** environ;

namespace zorv_testing {
namespace {

namespace fs = std::filesystem;

// A marker value: RunProgram erases a variable mapped to it instead of setting it, which is how
// HelperEnv unsets names.
const char kUnset[] = "\x01unset";

// An unset variable and one set to nothing both give an empty string; callers treat the two alike.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// ZORV_SOURCE_DIR wins over the build-time default; with neither, any helper that needs the source
// tree throws instead of running from a wrong path.
std::string SourceDir() {
  std::string dir = Getenv("ZORV_SOURCE_DIR");
#ifdef ZORV_DEFAULT_SOURCE_DIR
  if (dir.empty()) dir = ZORV_DEFAULT_SOURCE_DIR;
#endif
  if (dir.empty()) throw std::runtime_error("ZORV_SOURCE_DIR is not set");
  return dir;
}

std::string BlobTool() { return SourceDir() + "/testing/peers/blob_tool.js"; }

// Settings every helper program gets: nothing from the developer's own
// profiles or proxies may steer a request away from loopback.
std::map<std::string, std::string> HelperEnv() {
  std::map<std::string, std::string> env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "AWS_PROFILE", "AWS_SESSION_TOKEN", "AWS_ENDPOINT_URL",
                           "AWS_ENDPOINT_URL_S3", "AWS_CA_BUNDLE", "AWS_REGION", "NODE_OPTIONS"}) {
    // Each name is removed from the child's environment, not set empty, because RunProgram erases
    // names mapped to kUnset.
    env[name] = kUnset;
  }
  // Both spellings are set because programs differ in which one they read.
  env["NO_PROXY"] = "127.0.0.1,localhost";
  env["no_proxy"] = "127.0.0.1,localhost";
  return env;
}

// The config and credentials files point at /dev/null and metadata lookup is off, so the aws CLI
// can take credentials and region only from these values.
std::map<std::string, std::string> AwsEnv() {
  const Peers& p = GetPeers();
  auto env = HelperEnv();
  env["AWS_ACCESS_KEY_ID"] = p.s3_access_key_id;
  env["AWS_SECRET_ACCESS_KEY"] = p.s3_secret_access_key;
  env["AWS_DEFAULT_REGION"] = p.s3_region;
  env["AWS_EC2_METADATA_DISABLED"] = "true";
  // An empty pager keeps the CLI from piping its output through one, so the JSON reaches
  // RunProgram's pipe directly.
  env["AWS_PAGER"] = "";
  env["AWS_CONFIG_FILE"] = "/dev/null";
  env["AWS_SHARED_CREDENTIALS_FILE"] = "/dev/null";
  return env;
}

std::map<std::string, std::string> BlobEnv() {
  auto env = HelperEnv();
  env["AZURE_STORAGE_CONNECTION_STRING"] = GetPeers().AzureConnectionString(false);
  return env;
}

// Joins arguments with single spaces for error messages only; arguments holding spaces are not
// quoted.
std::string Describe(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

// Runs a helper and throws with its output when it fails.
RunResult MustRun(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  int timeout_s = 300) {
  // The empty working directory keeps the test's own; a helper killed at its timeout returns 137
  // (128 + 9), so it throws here as well as failing the test in RunProgram.
  RunResult r = RunProgram(argv, env, "", timeout_s);
  if (r.exit_code != 0) {
    throw std::runtime_error("'" + Describe(argv) + "' failed with exit code " +
                             std::to_string(r.exit_code) + ": " + r.err + r.out);
  }
  return r;
}

std::vector<std::string> Aws(std::vector<std::string> args) {
  // The endpoint flag goes after the caller's arguments, so every aws call is sent to the peers'
  // direct S3 URL.
  args.insert(args.begin(), "/usr/bin/aws");
  args.push_back("--endpoint-url=" + GetPeers().s3_direct_url);
  return args;
}

std::vector<std::string> Node(std::vector<std::string> args) {
  // For example Node({"list", "c", "p"}) runs node <source>/testing/peers/blob_tool.js list c p.
  args.insert(args.begin(), {"node", BlobTool()});
  return args;
}

// ---- small text helpers -------------------------------------------------

void AppendUtf8(std::string& out, unsigned cp) {
  // Encodes a code point as one to four UTF-8 bytes; e.g. U+00E9 is below 0x800, so it becomes
  // 0xC0|0x03 = 0xC3 and 0x80|0x29 = 0xA9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Parses `null` or a JSON array of strings, as the helper clients print them.
std::vector<std::string> ParseJsonStrings(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  // Every error names its reason and shows at most the first 200 characters of the input.
  auto fail = [&](const char* why) {
    throw std::runtime_error(std::string("cannot read the client's JSON (") + why + "): " +
                             text.substr(0, 200));
  };
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) ++i;
  };
  // Reads exactly four hex digits at i and moves past them; e.g. "00e9" gives 0xE9.
  auto hex4 = [&]() -> unsigned {
    if (i + 4 > text.size()) fail("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else fail("bad \\u escape");
    }
    return v;
  };
  skip();
  // A leading null yields an empty list, and whatever follows it is not read.
  if (text.compare(i, 4, "null") == 0) return out;
  if (i >= text.size() || text[i] != '[') fail("no array");
  ++i;
  skip();
  if (i < text.size() && text[i] == ']') return out;
  for (;;) {
    skip();
    // Only strings are accepted as elements; a number, object or nested array fails here.
    if (i >= text.size() || text[i] != '"') fail("no string");
    ++i;
    std::string s;
    for (;;) {
      if (i >= text.size()) fail("unterminated string");
      const char c = text[i++];
      if (c == '"') break;
      if (c != '\\') {
        s += c;
        continue;
      }
      if (i >= text.size()) fail("unterminated escape");
      const char e = text[i++];
      switch (e) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && text.compare(i, 2, "\\u") == 0) {
            i += 2;
            const unsigned lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("bad surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          AppendUtf8(s, cp);
          break;
        }
        default: fail("bad escape");
      }
    }
    out.push_back(std::move(s));
    skip();
    // A comma loops back to expect another string, so "[\"a\",]" fails with "no string".
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    if (i < text.size() && text[i] == ']') break;
    fail("expected ',' or ']'");
  }
  return out;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// ---- the fronts' control API --------------------------------------------

// Sends one control request with curl; the body and the match go through
// files so any bytes survive. Returns the reply text.
std::string Control(const std::string& method, const std::string& url, const std::string* body,
                    const std::string* match) {
  // The folder lives until the function returns, so the reply file is still there when it is read
  // below.
  TempDir tmp;
  // -w prints only the status code to standard output while the body goes to the reply file, so
  // r.out holds just the code.
  std::vector<std::string> argv = {"curl", "-sS", "--noproxy", "*", "--max-time", "30",
                                   "-o", tmp.path() + "/reply", "-w", "%{http_code}", "-X", method};
  if (body) {
    argv.push_back("-H");
    argv.push_back("Content-Type: application/json");
    argv.push_back("--data-binary");
    argv.push_back("@" + tmp.Write("body", *body));
  }
  if (match) {
    // -G moves the --data-urlencode data into the query, so the match is sent as ?match=<encoded>
    // on the request.
    argv.push_back("-G");
    argv.push_back("--data-urlencode");
    argv.push_back("match@" + tmp.Write("match", *match));
  }
  argv.push_back(url);
  RunResult r = MustRun(argv, HelperEnv(), 60);
  const std::string reply = ReadFile(tmp.path() + "/reply");
  // Any code but 200, a 204 included, throws with the reply's body.
  if (r.out != "200") {
    throw std::runtime_error(method + " " + url + " answered " + r.out + ": " + reply);
  }
  return reply;
}

// The test process's id, so faults from parallel test processes stay apart.
std::string Owner() { return std::to_string(getpid()); }

void Inject(const std::string& control_url, const Fault& f) {
  // The body is built by hand: every text field goes through JsonString and every number through
  // to_string.
  const std::string body = "{\"match\":" + JsonString(f.match) + ",\"kind\":" + JsonString(f.kind) +
                           ",\"status\":" + std::to_string(f.status) + ",\"code\":" + JsonString(f.code) +
                           ",\"message\":" + JsonString(f.message) + ",\"count\":" + std::to_string(f.count) +
                           ",\"delay_ms\":" + std::to_string(f.delay_ms) + ",\"owner\":" + JsonString(Owner()) + "}";
  Control("POST", control_url + "/faults", &body, nullptr);
}

int Count(const std::string& control_url, const std::string& match) {
  const std::string reply = Control("GET", control_url + "/count", nullptr, &match);
  try {
    // The count comes back as plain text; a reply that does not start with a number is reported
    // with its content.
    return std::stoi(reply);
  } catch (const std::exception&) {
    throw std::runtime_error("the front's count is not a number: " + reply);
  }
}

// ---- running programs ---------------------------------------------------

std::string FindInPath(const std::string& name, const std::string& path_var) {
  // A name with a slash is used as given, e.g. "/usr/bin/aws" needs no search.
  if (name.find('/') != std::string::npos) return name;
  std::stringstream ss(path_var.empty() ? std::string("/usr/local/bin:/usr/bin:/bin") : path_var);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // An empty entry of PATH stands for the current folder, as with shells.
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;  // execve fails and says so
}

std::string ObjectUrl(const std::string& bucket, const std::string& key) {
  // The key is percent-encoded by EncodeKey; the bucket is inserted as given.
  return GetPeers().s3_direct_url + "/" + bucket + "/" + EncodeKey(key);
}

// Runs curl with `args` and returns what -w printed (the HTTP status by default).
std::string Curl(std::vector<std::string> args, int timeout_s = 120, const std::string& write_out = "%{http_code}") {
  // --path-as-is keeps curl from folding "." or ".." segments, so such keys reach the server
  // unchanged.
  args.insert(args.begin(), {"curl", "-sS", "--noproxy", "*", "--path-as-is", "-w", write_out});
  RunResult r = RunProgram(args, HelperEnv(), "", timeout_s);
  // A failed run still returns when -w printed something: a refused connection makes curl exit
  // nonzero yet print "000", which callers see as a non-200 status.
  if (r.exit_code != 0 && r.out.empty()) {
    throw std::runtime_error("'" + Describe(args) + "' failed with exit code " + std::to_string(r.exit_code) + ": " + r.err);
  }
  return r.out;
}

// Reads until the nonblocking pipe is empty (EAGAIN, the pipe stays open) or ends; on end of file
// or another error it closes fd and clears open, so the caller stops polling it.
void DrainInto(int fd, std::string& sink, bool& open) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    open = false;  // EOF or error
    close(fd);
    return;
  }
}

}  // namespace

void CreateBucket(const std::string& bucket) {
  TempDir tmp;
  const std::string url = GetPeers().s3_direct_url + "/" + bucket;
  // Runs through MustRun, so a curl that cannot run at all throws with its output rather than
  // returning a status.
  RunResult r = MustRun({"curl", "-sS", "--noproxy", "*", "--max-time", "30", "-o", tmp.path() + "/reply",
                         "-w", "%{http_code}", "-X", "PUT", url},
                        HelperEnv(), 60);
  if (r.out != "200") {
    throw std::runtime_error("creating bucket " + bucket + " answered " + r.out + ": " +
                             ReadFile(tmp.path() + "/reply"));
  }
}

void CreateContainer(const std::string& container) { MustRun(Node({"create", container}), BlobEnv()); }

void DeleteContainer(const std::string& container) { MustRun(Node({"delete", container}), BlobEnv()); }

void InjectS3Fault(const Fault& fault) { Inject(GetPeers().s3_control_url, fault); }

void InjectAzureFault(const Fault& fault) { Inject(GetPeers().azure_control_url, fault); }

void ClearFaults() {
  const Peers& p = GetPeers();
  for (const std::string& url : {p.s3_control_url, p.azure_control_url}) {
    // Each front is asked to drop only the faults whose owner is this process.
    Control("DELETE", url + "/faults?owner=" + Owner(), nullptr, nullptr);
  }
}

int S3FrontRequestCount(const std::string& match) { return Count(GetPeers().s3_control_url, match); }

int AzureFrontRequestCount(const std::string& match) { return Count(GetPeers().azure_control_url, match); }

std::map<std::string, long long> FaultServerCounters(const std::string& mode, const std::string& tag) {
  // Mode and tag are put into the path as given, without encoding.
  return ParseFaultCounters(
      Control("GET", GetPeers().fault_url + "/__fault/stats/" + mode + "/" + tag, nullptr, nullptr));
}

// ---- independent read-back: S3 --------------------------------------------

std::vector<std::string> ListS3Keys(const std::string& bucket, const std::string& prefix) {
  // The query makes the CLI print only the key names, or null when the bucket has none, which
  // ParseJsonStrings accepts.
  RunResult r = MustRun(Aws({"s3api", "list-objects-v2", "--bucket=" + bucket, "--prefix=" + prefix,
                             "--output=json", "--query=Contents[].Key"}),
                        AwsEnv());
  return ParseJsonStrings(r.out);
}

// Objects are read and written with plain HTTP straight to s3rver (it needs
// no signature), one curl process for many objects; the listing is the aws
// CLI's. Neither shares code with the project's own client.
std::string ReadS3Object(const std::string& bucket, const std::string& key) {
  TempDir tmp;
  const std::string out = tmp.path() + "/object";
  const std::string status = Curl({"-o", out, ObjectUrl(bucket, key)});
  if (status != "200") {
    std::string body;
    // The body is read best effort, so a missing file cannot hide the status error.
    try {
      body = ReadFile(out);
    } catch (const std::runtime_error&) {
    }
    throw std::runtime_error("reading s3://" + bucket + "/" + key + " answered " + status + ": " + body);
  }
  return ReadFile(out);
}

void WriteS3Object(const std::string& bucket, const std::string& key, const std::string& bytes) {
  TempDir tmp;
  const std::string in = tmp.Write("object", bytes);
  // "Content-Type:" with nothing after the colon drops the form type curl would add for
  // --data-binary.
  const std::string status = Curl({"-o", tmp.path() + "/reply", "-X", "PUT", "-H", "Content-Type:",
                                   "--data-binary", "@" + in, ObjectUrl(bucket, key)});
  if (status != "200") {
    throw std::runtime_error("writing s3://" + bucket + "/" + key + " answered " + status + ": " +
                             ReadFile(tmp.path() + "/reply"));
  }
  // s3rver may answer a PUT before the object is whole on disk: wait
  // (bounded) until it reports the full size, so the test reads what it wrote.
  for (int i = 0; i < 100; ++i) {
    const std::string head = Curl({"-I", "-o", tmp.path() + "/head", ObjectUrl(bucket, key)});
    // Matching from "ontent-Length" accepts both capitalisations of the header, and the trailing
    // \r keeps a size of 10 from matching 100. After 100 tries it returns without an error.
    if (head == "200" &&
        ReadFile(tmp.path() + "/head").find("ontent-Length: " + std::to_string(bytes.size()) + "\r") != std::string::npos) {
      return;
    }
    usleep(20000);
  }
}

std::map<std::string, std::string> ReadAllS3Objects(const std::string& bucket) {
  const std::vector<std::string> keys = ListS3Keys(bucket);
  std::map<std::string, std::string> result;
  // With no keys no curl process is started.
  if (keys.empty()) return result;
  TempDir tmp;
  std::string config;
  for (size_t i = 0; i < keys.size(); ++i) {
    // The URL is percent-encoded, so it needs no quoting in curl's config file.
    config += "url = \"" + ObjectUrl(bucket, keys[i]) + "\"\noutput = \"" + tmp.path() + "/" +
              std::to_string(i) + "\"\n";
  }
  // One curl fetches up to 16 objects at a time; -w ends with a newline, so each transfer prints
  // one status line.
  const std::string statuses =
      Curl({"--parallel", "--parallel-max", "16", "-K", tmp.Write("curl.conf", config)}, 600, "%{http_code}\n");
  std::stringstream ss(statuses);
  std::string line;
  size_t bad = 0, seen = 0;
  while (std::getline(ss, line)) {
    ++seen;
    if (line != "200") ++bad;
  }
  // Transfers that printed no line count as failures: 5 keys and 3 lines, one of them not 200,
  // give bad = 1 + 2 = 3.
  if (seen != keys.size()) bad += keys.size() - std::min(seen, keys.size());
  if (bad != 0) throw std::runtime_error(std::to_string(bad) + " objects of s3://" + bucket + " could not be read");
  // Files are named by index, so keys with slashes or odd bytes need no mapping to file names.
  for (size_t i = 0; i < keys.size(); ++i) result[keys[i]] = ReadFile(tmp.path() + "/" + std::to_string(i));
  return result;
}

// ---- independent read-back: Azure ---------------------------------------

std::vector<std::string> ListBlobs(const std::string& container, const std::string& prefix) {
  return ParseJsonStrings(MustRun(Node({"list", container, prefix}), BlobEnv()).out);
}

std::string ReadBlob(const std::string& container, const std::string& name) {
  TempDir tmp;
  const std::string out = tmp.path() + "/blob";
  MustRun(Node({"read", container, name, out}), BlobEnv());
  return ReadFile(out);
}

void WriteBlob(const std::string& container, const std::string& name, const std::string& bytes) {
  TempDir tmp;
  MustRun(Node({"write", container, name, tmp.Write("blob", bytes)}), BlobEnv());
}

std::map<std::string, std::string> ReadAllBlobs(const std::string& container) {
  TempDir tmp;
  MustRun(Node({"readall", container, tmp.path()}), BlobEnv(), 600);
  // Names are read from index.json and name i is paired with the file named i in the same folder.
  const std::vector<std::string> names = ParseJsonStrings(ReadFile(tmp.path() + "/index.json"));
  std::map<std::string, std::string> result;
  for (size_t i = 0; i < names.size(); ++i) result[names[i]] = ReadFile(tmp.path() + "/" + std::to_string(i));
  return result;
}

// ---- TempDir --------------------------------------------------------------

TempDir::TempDir() {
  std::string base = Getenv("TMPDIR");
  if (base.empty()) base = "/tmp";
  std::string templ = base + "/zorv-test-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkdtemp edits its template in place, hence the writable copy; it creates the folder with mode
  // 0700.
  if (!mkdtemp(buf.data())) {
    throw std::runtime_error("cannot make a temporary folder under " + base + ": " + std::strerror(errno));
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  // Errors go to error codes, so the destructor never throws, even during stack unwinding.
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (!ec) return;
  // A test may have left folders without write permission: open them up and try again.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Only real folders are opened up; a symlink is not followed, so nothing outside the temporary
    // folder has its permissions changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  // The top folder is not visited by the iterator, so it is opened up here.
  chmod(path_.c_str(), 0700);
  fs::remove_all(path_, ec);
}

// ---- RunProgram -----------------------------------------------------------

RunResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::string& cwd, int timeout_s) {
  // Everything the child needs is made before fork: after it, in a process with threads, only
  // async-signal-safe calls are allowed.
  if (argv.empty()) throw std::runtime_error("RunProgram needs a program");

  // Everything the child needs is made before fork: after it, in a
  // process with threads, only async-signal-safe calls are allowed.
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Entries without '=' are skipped.
    if (eq) vars[std::string(*e, static_cast<size_t>(eq - *e))] = std::string(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v == kUnset) vars.erase(k);
    else vars[k] = v;
  }
  std::vector<std::string> env_strings;
  // The map makes the child's environment sorted by name, with one entry per name.
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // execve takes non-const char pointers, so the arguments are copied into strings this function
  // owns.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  auto path_it = vars.find("PATH");
  // The program is looked up with the child's PATH, so a PATH override takes effect.
  const std::string program = FindInPath(argv[0], path_it == vars.end() ? "" : path_it->second);

  // The exec pipe's write end closes on a successful exec, so the parent reads end of file; a
  // failed exec sends its errno through it instead.
  int out_pipe[2], err_pipe[2], exec_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    throw std::runtime_error("pipe failed");
  }
  // If /dev/null cannot be opened, the child keeps the parent's standard input.
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], exec_pipe[0], exec_pipe[1], devnull}) close(fd);
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // Its own process group lets a timeout kill whatever the program started as well.
    setpgid(0, 0);
    // The parent may ignore SIGPIPE, and an ignored signal stays ignored across exec, so the
    // default is restored.
    signal(SIGPIPE, SIG_DFL);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    int err = 0;
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
      err = errno;
    } else {
      execve(program.c_str(), argp.data(), envp.data());
      err = errno;
    }
    // Only reached when chdir or execve failed: the parent gets the errno, and 127 is the exit
    // code.
    ssize_t ignored = write(exec_pipe[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  // Calling setpgid from both sides means the group exists before either side goes on, whichever
  // runs first.
  setpgid(pid, pid);  // also from here, so a kill after a timeout reaches the group
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(exec_pipe[1]);
  if (devnull >= 0) close(devnull);

  int exec_errno = 0;
  ssize_t got;
  do {
    // Blocks until the exec either succeeds (end of file) or fails (the errno arrives).
    got = read(exec_pipe[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  close(exec_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    // The failed child is reaped before the error is thrown.
    waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot run " + argv[0] + (cwd.empty() ? "" : " in " + cwd) + ": " +
                             std::strerror(exec_errno));
  }

  // Nonblocking reads let DrainInto return at once, so the loop keeps checking the exit and the
  // deadline.
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  RunResult result;
  bool out_open = true, err_open = true, exited = false, timed_out = false;
  int status = 0;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  auto after_exit = Clock::time_point::max();
  // Runs until both pipes are closed and the child is reaped, or until the grace after the exit
  // runs out.
  while (out_open || err_open || !exited) {
    if (!exited) {
      const pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        exited = true;
        // A child the program left behind may hold the pipes open: read
        // what is there, but do not wait for it for long.
        after_exit = Clock::now() + std::chrono::seconds(2);
      }
    }
    const auto now = Clock::now();
    if (!exited && now >= deadline) {
      // The group is killed first, then the child itself, and the blocking waitpid reaps it.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      exited = true;
      timed_out = true;
      after_exit = Clock::now() + std::chrono::seconds(1);
    }
    // Once the grace runs out, pipes still open are closed below and any later output is lost.
    if (exited && now >= after_exit) break;
    if (!out_open && !err_open) {
      if (!exited) {
        // Both pipes closed; wait for the exit without spinning.
        usleep(2000);
      }
      continue;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    // A 50 ms poll checks the exit and the deadline about 20 times a second; both open pipes are
    // drained after every poll, whatever it returned.
    const int r = poll(fds, n, 50);
    if (r < 0 && errno != EINTR) break;
    if (out_open) DrainInto(out_pipe[0], result.out, out_open);
    if (err_open) DrainInto(err_pipe[0], result.err, err_open);
  }
  if (out_open) close(out_pipe[0]);
  if (err_open) close(err_pipe[0]);

  // A child killed at its timeout gives 128 + 9 = 137.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  if (timed_out) {
    // ADD_FAILURE marks the test failed but does not stop it, so the caller still gets the partial
    // result.
    ADD_FAILURE() << "'" << Describe(argv) << "' was still running after " << timeout_s
                  << " s and was killed; its errors so far:\n" << result.err;
  }
  return result;
}

int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int error = errno;
    close(fd);
    throw std::runtime_error(std::string("cannot bind a loopback port: ") + std::strerror(error));
  }
  // The port was bound and is now closed with no listener, so a connection to it is refused.
  close(fd);  // nothing listens there now
  return ntohs(addr.sin_port);
}

namespace {

// A "Name:   123 kB" line of /proc/self/status, in KiB.
long StatusKiB(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // For "VmRSS:    123456 kB", stol skips the spaces and stops at " kB", giving 123456.
    if (line.compare(0, name.size() + 1, name + ":") == 0) return std::stol(line.substr(name.size() + 1));
  }
  throw std::runtime_error("no " + name + " in /proc/self/status");
}

}  // namespace

long CurrentRssKiB() { return StatusKiB("VmRSS"); }

// VmHWM is the highest resident size since the start or the last ResetPeakRss.
long PeakRssKiB() { return StatusKiB("VmHWM"); }

void ResetPeakRss() {
  // "5" resets the high-water mark to what is resident now (Linux 4.0 on).
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  // A failed write shows on the stream only after the flush, so it is checked after it.
  if (!clear) throw std::runtime_error("cannot reset the peak memory through /proc/self/clear_refs");
}

}  // namespace zorv_testing
