// Test support shared by every test binary: the loopback peers, temporary
// folders, running a program and capturing what it printed, and reading a
// store back with independent clients.
#ifndef TESTING_SUPPORT_H_
#define TESTING_SUPPORT_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorv_testing {

// The peers started by testing/peers.sh (CTest fixture "peers"), read from
// the file named by $ZORV_PEERS_FILE. Every URL is on 127.0.0.1.
struct Peers {
  std::string s3_url;         // http://127.0.0.1:P  signature-checking front before s3rver
  std::string s3_direct_url;  // http://127.0.0.1:P  s3rver itself (benchmarks, set-up)
  std::string s3_tls_url;     // https://127.0.0.1:P  TLS front (certificate for 127.0.0.1)
  std::string ca_file;        // the test CA that signed the TLS front's certificate
  std::string s3_access_key_id;      // S3RVER
  std::string s3_secret_access_key;  // S3RVER
  std::string azure_blob_endpoint;   // http://127.0.0.1:P/devstoreaccount1 (Azurite)
  std::string azure_front_endpoint;  // http://127.0.0.1:P/devstoreaccount1 (fault front before Azurite)
  std::string azure_account;         // devstoreaccount1
  std::string azure_key;             // Azurite's well-known account key
  std::string s3_region;             // us-east-1 (s3rver accepts any region)
  std::string s3_control_url;        // http://127.0.0.1:P/__zorv  fault and count API of the S3 front
  std::string azure_control_url;     // http://127.0.0.1:P/__zorv  same for the Azure front
  std::string fault_url;             // http://127.0.0.1:P  the misbehaving server (peers/fault_server.js)
  // The same three through a proxy that passes the client's bytes on at the
  // pace named in the request line ("pace-N": N bytes a second) and holds
  // the rest (peers/pacing_proxy.js): S3 front, Azure front, fault server.
  std::string paced_s3_url;          // http://127.0.0.1:P
  std::string paced_azure_endpoint;  // http://127.0.0.1:P/devstoreaccount1
  std::string paced_fault_url;       // http://127.0.0.1:P
  std::string dir;                   // the folder the peers run in (logs: *.log)
  // "DefaultEndpointsProtocol=http;AccountName=...;AccountKey=...;BlobEndpoint=<endpoint>;"
  std::string AzureConnectionString(bool through_front = false) const;
};

// Fails the calling test (throws std::runtime_error) when the peers are not running.
const Peers& GetPeers();

// A name unique to this process and call, valid as an S3 bucket and an Azure
// container name (lower case letters, digits, '-'; 3..63 characters).
std::string UniqueName(const std::string& base);

void CreateBucket(const std::string& bucket);        // on s3rver
void CreateContainer(const std::string& container);  // on Azurite
void DeleteContainer(const std::string& container);  // on Azurite, with every blob in it

// Faults of the fronts, matched by a substring of the request path (as sent,
// or percent-decoded) so that tests running at once do not see each other's
// faults. A fault takes effect on the next request that matches.
//   kind "status": answer `status` with S3/Azure error `code` for the next `count` requests
//   kind "drop":   close the connection without a reply for the next `count` requests
//   kind "delay":  wait `delay_ms` before forwarding the next `count` requests
struct Fault {
  std::string match;
  std::string kind = "status";
  int status = 503;
  std::string code = "SlowDown";
  int count = 1;
  int delay_ms = 0;
  std::string message;  // error message; empty: the store's usual text for `code`
};
void InjectS3Fault(const Fault& fault);
void InjectAzureFault(const Fault& fault);
// Removes the faults this process injected (not those of other tests) from both fronts.
void ClearFaults();
// Requests the S3 front forwarded (and rejected) so far whose path holds `match`.
int S3FrontRequestCount(const std::string& match);
// The same for the Azure front.
int AzureFrontRequestCount(const std::string& match);

// The counters the misbehaving server keeps for requests to /<mode>/<tag>/...
// (name -> value; a counter never touched is absent, so read it as 0).
std::map<std::string, long long> FaultServerCounters(const std::string& mode, const std::string& tag);
// The counters of the server's stats reply, one flat JSON object of integers
// such as {"requests":3,"good_bodies":3}.
std::map<std::string, long long> ParseFaultCounters(const std::string& reply);

// A URL without its scheme: "http://127.0.0.1:P" -> "127.0.0.1:P".
std::string HostPort(const std::string& url);

// The bytes the misbehaving server expects or serves for the object `name`
// (everything after the mode segment, "<tag>/..."): the name and a '|',
// repeated and cut to `length` bytes (objectBytes in peers/fault_shapes.js).
std::string FaultServerBytes(const std::string& name, std::size_t length);

// Independent clients: aws CLI for S3, @azure/storage-blob (node) for Azure.
// They talk to s3rver and Azurite directly (not through the fronts), so
// faults and request counts are not touched by them. Failures throw
// std::runtime_error with the client's message.
std::vector<std::string> ListS3Keys(const std::string& bucket, const std::string& prefix = "");
std::string ReadS3Object(const std::string& bucket, const std::string& key);
void WriteS3Object(const std::string& bucket, const std::string& key, const std::string& bytes);
std::vector<std::string> ListBlobs(const std::string& container, const std::string& prefix = "");
std::string ReadBlob(const std::string& container, const std::string& name);
void WriteBlob(const std::string& container, const std::string& name, const std::string& bytes);
// Everything in the bucket/container, name -> bytes, read with a few client
// runs rather than one per object. Use for hundreds of objects.
std::map<std::string, std::string> ReadAllS3Objects(const std::string& bucket);
std::map<std::string, std::string> ReadAllBlobs(const std::string& container);

// A fresh folder under $TMPDIR, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Write(const std::string& relative, const std::string& bytes) const;  // returns full path
 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;  // the exit status, or 128+signal
  std::string out;
  std::string err;
};

// Runs a program with argv (argv[0] is the path), an environment made of the
// current one with `env` applied (a value of "\x01unset" removes the variable),
// in `cwd` when not empty, with standard input from /dev/null, in its own
// process group. Bounded by `timeout_s`: a program still running then is
// killed (with its process group) and the test fails. argv[0] without a '/'
// is looked up in PATH. Throws std::runtime_error when it cannot be started.
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& env = {},
                     const std::string& cwd = "", int timeout_s = 120);

// Path of a program built by this project: $ZORV_BUILD_DIR/bin/<name>.
std::string BuiltProgram(const std::string& name);

// The whole file, binary; throws std::runtime_error when it cannot be read.
std::string ReadFile(const std::string& path);

// S3's encoding of a key in a request path: every byte but the unreserved
// ones (A-Z a-z 0-9 - . _ ~) and '/' as %XX with upper-case hex digits.
std::string EncodeKey(const std::string& key);

// A loopback port that nothing listens on: one bound on 127.0.0.1, noted and
// closed again, so a connection there is refused. Throws std::runtime_error
// when no port can be bound.
int ClosedLoopbackPort();

// A TCP relay on a loopback port of its own to `target_port` on 127.0.0.1,
// counting the connections made to it: a fresh address for a client's
// connection pool, and how many connections a client opened. Stopped, with
// every connection through it, at destruction.
class LoopbackRelay {
 public:
  explicit LoopbackRelay(int target_port);
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;
  int port() const { return port_; }
  int Connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  int port_ = 0;
};

// Memory of this process, in KiB: what is resident now, and the most that
// was resident since the process started or since the last ResetPeakRss()
// (the kernel's high-water mark, VmHWM, which getrusage reports too but
// cannot reset; on Windows the peak working set). For bounds such as "a
// reply of 600 MiB raised the peak by less than 48 MiB". ResetPeakRss throws
// std::runtime_error where the kernel does not allow it.
long CurrentRssKiB();
long PeakRssKiB();
void ResetPeakRss();

}  // namespace zorv_testing

#endif  // TESTING_SUPPORT_H_
