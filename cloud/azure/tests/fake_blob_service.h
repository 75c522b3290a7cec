// An in-memory Blob service behind the http::Transport seam: Put Blob, Put
// Block, Put Block List, ranged Get Blob and Get Blob Properties, for one
// account at http://127.0.0.1:10000/devstoreaccount1. It records every
// request and lets a test answer chosen requests itself (Intercept).
#ifndef CLOUD_AZURE_TESTS_FAKE_BLOB_SERVICE_H_
#define CLOUD_AZURE_TESTS_FAKE_BLOB_SERVICE_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/azure/blob_url.h"
#include "cloud/http/http.h"

namespace cloud {
namespace azure {
namespace testing {

// The one account this fake serves: its BlobEndpoint is the origin that Parse strips plus the
// account segment that Serve's path prefix requires.
const char kFakeConnectionString[] =
    "DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;"
    "AccountKey=Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==;"
    "BlobEndpoint=http://127.0.0.1:10000/devstoreaccount1";

// One request as the fake received it, with its body already read to the end; these are what
// Requests() returns and what an Interceptor is handed.
struct SeenRequest {
  std::string method;
  std::string path;   // encoded
  std::map<std::string, std::string> query;  // decoded
  http::Headers headers;
  std::string body;
  // Looks the header up through http::FindHeader and returns "" when it is absent, so an absent
  // header and an empty one read the same.
  std::string Header(const std::string& name) const {
    const std::string* v = http::FindHeader(headers, name);
    return v ? *v : "";
  }
};

// Answers requests in-process from maps guarded by mu_; Perform may run on several threads at
// once, and each call records its request before anything answers it.
class FakeBlobService : public http::Transport {
 public:
  // Return true to answer the request instead of the fake (fill response or
  // error and set *replied).
  using Interceptor = std::function<bool(const SeenRequest&, http::Response*, bool* replied)>;

  bool Perform(const http::Request& request, http::Response* response, http::TransportError* error) override {
    *response = http::Response();
    *error = http::TransportError();
    SeenRequest seen = Parse(request);
    Interceptor intercept;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(seen);
      // The interceptor is copied under the lock and run after the lock is released, so it may
      // itself call Requests or Intercept without deadlocking.
      intercept = intercept_;
    }
    // replied starts true: an interceptor that returns true without touching it gives a normal
    // reply, while setting it false turns the call into a connection failure with a default
    // response.
    bool replied = true;
    if (intercept && intercept(seen, response, &replied)) {
      if (!replied) error->message = "Failed to connect: Connection refused";
      return replied;
    }
    Serve(seen, request.sink, response);
    // Serve marks a sink that refused a write with status -1; here that becomes status 0 and a
    // transport error, as if the connection broke mid-body.
    if (response->status == -1) {
      response->status = 0;
      error->message = "writing the response body failed";
      return false;
    }
    return true;
  }

  void Intercept(Interceptor f) {
    std::lock_guard<std::mutex> lock(mu_);
    intercept_ = std::move(f);
  }
  // Seeds a blob directly, without recording a request, and bumps version_ as a Put Blob does.
  void PutBlobData(const std::string& name, const std::string& data) {
    std::lock_guard<std::mutex> lock(mu_);
    blobs_[name] = data;
    ++version_;
  }
  bool Has(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    return blobs_.count(name) != 0;
  }
  std::string Data(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    // std::map::at throws std::out_of_range for a name that holds no blob.
    return blobs_.at(name);
  }
  std::vector<SeenRequest> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
  }

 private:
  static SeenRequest Parse(const http::Request& request) {
    SeenRequest seen;
    seen.method = request.method;
    seen.headers = request.headers;
    const std::string origin = "http://127.0.0.1:10000";
    // The origin is removed only when the URL starts with it; any other URL keeps its full text as
    // the path, which then fails Serve's prefix check with 404.
    std::string rest = request.url.substr(request.url.compare(0, origin.size(), origin) == 0 ? origin.size() : 0);
    const std::size_t q = rest.find('?');
    seen.path = rest.substr(0, q);
    if (q != std::string::npos) {
      std::string query = rest.substr(q + 1);
      std::size_t pos = 0;
      // The <= reads the part after the last '&': "comp=block&blockid=x1" gives comp -> block and
      // blockid -> x1, a part without '=' maps to "", and a repeated key keeps its last value.
      while (pos <= query.size()) {
        std::size_t amp = query.find('&', pos);
        if (amp == std::string::npos) amp = query.size();
        const std::string part = query.substr(pos, amp - pos);
        const std::size_t eq = part.find('=');
        seen.query[PercentDecode(part.substr(0, eq))] = eq == std::string::npos ? "" : PercentDecode(part.substr(eq + 1));
        pos = amp + 1;
      }
    }
    if (request.body) {
      char buf[7000];
      std::size_t n;
      while ((n = request.body->Read(buf, sizeof buf)) > 0) seen.body.append(buf, n);
    }
    return seen;
  }

  // With a code, sets the x-ms-error-code header, an XML error body and the reason phrase; without
  // one, only the status.
  static void Reply(http::Response* r, long status, const std::string& code = "") {
    r->status = status;
    if (!code.empty()) {
      r->headers.emplace_back("x-ms-error-code", code);
      r->body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + code +
                " happened.</Message></Error>";
      r->reason = code;
    }
  }

  void Serve(const SeenRequest& req, http::BodySink* sink, http::Response* r) {
    const std::string prefix = "/devstoreaccount1/c/";
    // Only container "c" of devstoreaccount1 exists, and the blob name is the percent-decoded rest
    // of the path.
    if (req.path.compare(0, prefix.size(), prefix) != 0) return Reply(r, 404, "ContainerNotFound");
    const std::string name = PercentDecode(req.path.substr(prefix.size()));
    // A unique_lock rather than a lock_guard, so the lock can be dropped before the body goes to a
    // sink.
    std::unique_lock<std::mutex> lock(mu_);
    const std::string comp = req.query.count("comp") ? req.query.at("comp") : "";
    if (req.method == "PUT" && comp.empty()) {
      if (req.Header("x-ms-blob-type") != "BlockBlob") return Reply(r, 400, "MissingRequiredHeader");
      blobs_[name] = req.body;
      ++version_;
      return Reply(r, 201);
    }
    if (req.method == "PUT" && comp == "block") {
      // Blocks are staged per blob by block id; a repeated id replaces the earlier data.
      staged_[name][req.query.at("blockid")] = req.body;
      return Reply(r, 201);
    }
    if (req.method == "PUT" && comp == "blocklist") {
      std::string data;
      std::size_t pos = 0;
      // Ids are taken in list order and their data appended, so <Latest>A then <Latest>B gives A's
      // bytes followed by B's. Other tags are ignored, and an empty list commits an empty blob.
      while ((pos = req.body.find("<Latest>", pos)) != std::string::npos) {
        pos += 8;
        const std::string id = req.body.substr(pos, req.body.find("</Latest>", pos) - pos);
        auto it = staged_[name].find(id);
        // An unknown id commits nothing and leaves every staged block in place.
        if (it == staged_[name].end()) return Reply(r, 400, "InvalidBlockList");
        data += it->second;
      }
      blobs_[name] = data;
      // After a commit every staged block of the blob is dropped, listed or not.
      staged_.erase(name);
      ++version_;
      return Reply(r, 201);
    }
    auto it = blobs_.find(name);
    if (it == blobs_.end()) {
      // HEAD gets 404 and the error-code header with no body; other methods get the full error
      // reply.
      r->status = 404;
      r->headers.emplace_back("x-ms-error-code", "BlobNotFound");
      if (req.method != "HEAD") Reply(r, 404, "BlobNotFound");
      return;
    }
    // version_ counts writes to any blob, so any write changes every blob's ETag and fails a later
    // If-Match sent with the old value.
    const std::string etag = "\"v" + std::to_string(version_) + "\"";
    const std::string data = it->second;
    if (req.method == "HEAD") {
      r->status = 200;
      r->headers = {{"Content-Length", std::to_string(data.size())}, {"ETag", etag}};
      return;
    }
    if (req.method != "GET") return Reply(r, 405, "UnsupportedHttpVerb");
    const std::string if_match = req.Header("If-Match");
    if (!if_match.empty() && if_match != etag) return Reply(r, 412, "ConditionNotMet");
    std::size_t first = 0, last = data.empty() ? 0 : data.size() - 1;
    const std::string range = req.Header("x-ms-range");
    long status = 200;
    if (!range.empty()) {
      // For "bytes=5-" last stays at the final byte. For 10 bytes and "bytes=4-99", last is
      // clamped to 9, giving 206, "bytes 4-9/10" and 6 bytes. An empty blob answers any range with
      // 416.
      std::sscanf(range.c_str(), "bytes=%zu-%zu", &first, &last);
      if (first >= data.size()) {
        Reply(r, 416, "InvalidRange");
        r->headers.emplace_back("Content-Range", "bytes */" + std::to_string(data.size()));
        return;
      }
      last = std::min(last, data.size() - 1);
      status = 206;
      r->headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                   std::to_string(data.size()));
    }
    r->status = status;
    r->headers.emplace_back("ETag", etag);
    const std::string body = data.empty() ? "" : data.substr(first, last - first + 1);
    // body is a copy, so the lock can be released here, and a sink may call back into the fake.
    lock.unlock();
    if (!sink) {
      r->body = body;
      return;
    }
    // The first refused write ends the reply with status -1, and the pieces already written stay
    // in the sink.
    for (std::size_t off = 0; off < body.size(); off += 1000) {  // several writes per reply
      if (!sink->Write(body.data() + off, std::min<std::size_t>(1000, body.size() - off))) {
        r->status = -1;
        return;
      }
    }
  }

  std::mutex mu_;
  // Blob name to committed data.
  std::map<std::string, std::string> blobs_;
  // Blob name to block id to staged data, held until a block list commits it.
  std::map<std::string, std::map<std::string, std::string>> staged_;
  // Every request in arrival order, intercepted ones included, until ClearRequests.
  std::vector<SeenRequest> requests_;
  Interceptor intercept_;
  int version_ = 0;
};

}  // namespace testing
}  // namespace azure
}  // namespace cloud

#endif  // CLOUD_AZURE_TESTS_FAKE_BLOB_SERVICE_H_
