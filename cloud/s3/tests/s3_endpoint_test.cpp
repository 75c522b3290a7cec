// Endpoint resolution (configuration and environment) and request URLs.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "cloud/s3/endpoint.h"

namespace cloud {
namespace s3 {
namespace {

const char* const kEnvNames[] = {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL",
                                 "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "AWS_CA_BUNDLE"};

void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

void UnsetVariable(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes the variable
#else
  unsetenv(name);
#endif
}

// Sets exactly the given variables for one case (nullptr: unset) and puts the
// previous environment back afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* const values[4]) {
    for (int i = 0; i < 4; ++i) {
      const char* old = std::getenv(kEnvNames[i]);
      saved_[i] = old != nullptr ? old : "";
      had_[i] = old != nullptr;
      if (values[i] != nullptr) {
        SetVariable(kEnvNames[i], values[i]);
      } else {
        UnsetVariable(kEnvNames[i]);
      }
    }
  }
  ~ScopedEnv() {
    for (int i = 0; i < 4; ++i) {
      if (had_[i]) {
        SetVariable(kEnvNames[i], saved_[i].c_str());
      } else {
        UnsetVariable(kEnvNames[i]);
      }
    }
  }

 private:
  std::string saved_[4];
  bool had_[4];
};

struct Case {
  const char* name;
  // configuration
  const char* region;
  const char* endpoint_override;
  Scheme scheme;
  bool virtual_addressing;
  // AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, AWS_IGNORE_CONFIGURED_ENDPOINT_URLS, AWS_CA_BUNDLE
  const char* env[4];
  const char* bucket;
  const char* key;
  // expected
  const char* url;
  const char* host;
  const char* signing_region;
  const char* ca_file;
};

const Case kCases[] = {
    {"region endpoint, virtual host", "eu-west-1", "", Scheme::Https, true,
     {nullptr, nullptr, nullptr, nullptr}, "bkt", "a/b c",
     "https://bkt.s3.eu-west-1.amazonaws.com/a/b%20c", "bkt.s3.eu-west-1.amazonaws.com",
     "eu-west-1", ""},
    {"us-east-1 uses the regional host", "us-east-1", "", Scheme::Https, true,
     {nullptr, nullptr, nullptr, nullptr}, "bkt", "k",
     "https://bkt.s3.us-east-1.amazonaws.com/k", "bkt.s3.us-east-1.amazonaws.com", "us-east-1", ""},
    {"aws-global is the global host signed as us-east-1", "aws-global", "", Scheme::Https, true,
     {nullptr, nullptr, nullptr, nullptr}, "bkt", "k", "https://bkt.s3.amazonaws.com/k",
     "bkt.s3.amazonaws.com", "us-east-1", ""},
    {"empty region signs as us-east-1", "", "", Scheme::Https, true,
     {nullptr, nullptr, nullptr, nullptr}, "bkt", "k",
     "https://bkt.s3.us-east-1.amazonaws.com/k", "bkt.s3.us-east-1.amazonaws.com", "us-east-1", ""},
    {"dotted bucket over https falls back to path style", "us-west-2", "", Scheme::Https, true,
     {nullptr, nullptr, nullptr, nullptr}, "my.bucket", "k",
     "https://s3.us-west-2.amazonaws.com/my.bucket/k", "s3.us-west-2.amazonaws.com", "us-west-2",
     ""},
    {"upper-case bucket is not DNS-compatible", "us-west-2", "", Scheme::Https, true,
     {nullptr, nullptr, nullptr, nullptr}, "My_Bucket", "k",
     "https://s3.us-west-2.amazonaws.com/My_Bucket/k", "s3.us-west-2.amazonaws.com", "us-west-2",
     ""},
    {"virtual addressing off", "us-west-2", "", Scheme::Https, false,
     {nullptr, nullptr, nullptr, nullptr}, "bkt", "k", "https://s3.us-west-2.amazonaws.com/bkt/k",
     "s3.us-west-2.amazonaws.com", "us-west-2", ""},
    {"override host:port with the configured scheme, IP means path style", "us-east-1",
     "127.0.0.1:4568", Scheme::Http, true, {"http://10.0.0.1:1", nullptr, nullptr, nullptr}, "bkt",
     "a@b", "http://127.0.0.1:4568/bkt/a%40b", "127.0.0.1:4568", "us-east-1", ""},
    {"override with its own scheme", "us-east-1", "https://127.0.0.1:9443", Scheme::Http, false,
     {nullptr, nullptr, nullptr, nullptr}, "bkt", "k", "https://127.0.0.1:9443/bkt/k",
     "127.0.0.1:9443", "us-east-1", ""},
    {"override host name: virtual host", "us-east-1", "http://minio.local:9000", Scheme::Https,
     true, {nullptr, nullptr, nullptr, nullptr}, "bkt", "k", "http://bkt.minio.local:9000/k",
     "bkt.minio.local:9000", "us-east-1", ""},
    {"override with a path and the default port", "us-east-1", "https://store.example:443/base/",
     Scheme::Http, false, {nullptr, nullptr, nullptr, nullptr}, "bkt", "k",
     "https://store.example/base/bkt/k", "store.example", "us-east-1", ""},
    {"AWS_ENDPOINT_URL_S3 before AWS_ENDPOINT_URL", "us-east-1", "", Scheme::Https, true,
     {"http://127.0.0.1:4568", "http://127.0.0.1:9999", nullptr, nullptr}, "bkt", "k",
     "http://127.0.0.1:4568/bkt/k", "127.0.0.1:4568", "us-east-1", ""},
    {"AWS_ENDPOINT_URL when the S3 one is unset", "us-east-1", "", Scheme::Https, true,
     {nullptr, "http://127.0.0.1:9999", nullptr, nullptr}, "bkt", "k",
     "http://127.0.0.1:9999/bkt/k", "127.0.0.1:9999", "us-east-1", ""},
    {"empty AWS_ENDPOINT_URL_S3 counts as unset", "us-east-1", "", Scheme::Https, true,
     {"", "http://127.0.0.1:9999", nullptr, nullptr}, "bkt", "k", "http://127.0.0.1:9999/bkt/k",
     "127.0.0.1:9999", "us-east-1", ""},
    {"configured endpoints ignored", "eu-west-1", "", Scheme::Https, true,
     {"http://127.0.0.1:4568", nullptr, "true", nullptr}, "bkt", "k",
     "https://bkt.s3.eu-west-1.amazonaws.com/k", "bkt.s3.eu-west-1.amazonaws.com", "eu-west-1",
     ""},
    {"IPv6 endpoint is path style", "us-east-1", "http://[::1]:4568", Scheme::Https, true,
     {nullptr, nullptr, nullptr, nullptr}, "bkt", "k", "http://[::1]:4568/bkt/k", "[::1]:4568",
     "us-east-1", ""},
    {"listing a bucket, path style", "us-east-1", "127.0.0.1:4568", Scheme::Http, true,
     {nullptr, nullptr, nullptr, nullptr}, "bkt", "", "http://127.0.0.1:4568/bkt",
     "127.0.0.1:4568", "us-east-1", ""},
    {"listing a bucket, virtual host", "us-east-1", "", Scheme::Https, true,
     {nullptr, nullptr, nullptr, "/etc/ca.pem"}, "bkt", "",
     "https://bkt.s3.us-east-1.amazonaws.com/", "bkt.s3.us-east-1.amazonaws.com", "us-east-1",
     "/etc/ca.pem"},
};

TEST(EndpointTest, ResolutionTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(c.env);
    ClientConfiguration config;
    config.region = c.region;
    config.endpoint_override = c.endpoint_override;
    config.scheme = c.scheme;
    config.use_virtual_addressing = c.virtual_addressing;
    ResolvedEndpoint endpoint = ResolveEndpoint(config);
    RequestTarget target = BuildTarget(endpoint, c.virtual_addressing, c.bucket, c.key, {});
    EXPECT_EQ(c.url, target.url);
    EXPECT_EQ(c.host, target.host);
    EXPECT_EQ(c.signing_region, endpoint.signing_region);
    EXPECT_EQ(c.ca_file, endpoint.ca_file);
  }
}

// Values that cannot be an endpoint are refused with a line that names the
// setting and what is wrong, never the value; accepted look-alikes beside them.
TEST(EndpointTest, RefusesValuesThatAreNotSentAsSigned) {
  const std::string kForm = ": give http[s]://host[:port][/path]";
  struct Refused {
    const char* value;
    const char* why;
  } refused[] = {
      {"http://127.0.0.1:4568/path?x=1", "holds a query (\"?\")"},
      {"127.0.0.1:4568?", "holds a query (\"?\")"},
      {"http://127.0.0.1:4568/#frag", "holds a fragment (\"#\")"},
      {"http://user:secret@127.0.0.1:4568", "holds a user part (\"@\")"},
      {"@127.0.0.1", "holds a user part (\"@\")"},
      {"http://127.0.0.1 :4568", "holds a blank, a control or a non-ASCII character"},
      {"http://127.0.0.1:4568/a b", "holds a blank, a control or a non-ASCII character"},
      {"http://127.0.0.1:4568\t", "holds a blank, a control or a non-ASCII character"},
      {"http://h\xC3\xA9st", "holds a blank, a control or a non-ASCII character"},
      {"ftp://127.0.0.1", "is not an http or https URL"},
      {"http://", "has no host"},
      {"http://:4568", "has no host"},
      {"http://127.0.0.1:", "has an invalid port"},
      {"http://127.0.0.1:65536", "has an invalid port"},
      {"http://127.0.0.1:0", "has an invalid port"},
      {"http://127.0.0.1:45x", "has an invalid port"},
      {"http://[::1", "has an unclosed \"[\" in its host"},
      {"http://[::1]x", "has text after its host"},
      {"http://[nothex]", "has an invalid IPv6 host"},
      {"http://a_b.example", "has an invalid host name"},
      {"http://h/a@b", "has a path that is not sent as it is signed (only letters, digits, \"-._~/\" and %XX "
                       "with upper-case hex)"},
      {"http://h/a%2fb", "has a path that is not sent as it is signed (only letters, digits, \"-._~/\" and %XX "
                         "with upper-case hex)"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.value);
    {
      const char* env[4] = {nullptr, nullptr, nullptr, nullptr};
      ScopedEnv scoped(env);
      ClientConfiguration config;
      config.endpoint_override = r.value;
      EXPECT_EQ(std::string("the configured S3 endpoint ") + r.why + kForm, EndpointError(config));
    }
    {
      const char* env[4] = {r.value, "http://127.0.0.1:1", nullptr, nullptr};
      ScopedEnv scoped(env);
      EXPECT_EQ(std::string("the S3 endpoint AWS_ENDPOINT_URL_S3 ") + r.why + kForm,
                EndpointError(ClientConfiguration()));
    }
    {
      const char* env[4] = {nullptr, r.value, nullptr, nullptr};
      ScopedEnv scoped(env);
      const std::string error = EndpointError(ClientConfiguration());
      EXPECT_EQ(std::string("the S3 endpoint AWS_ENDPOINT_URL ") + r.why + kForm, error);
      EXPECT_EQ(error.find("secret"), std::string::npos);
    }
  }
  const char* const accepted[] = {"127.0.0.1:4568", "http://127.0.0.1:4568/", "HTTPS://Store.Example:443/base/",
                                  "http://[::1]:4568", "https://s3.eu-west-1.amazonaws.com",
                                  "http://h/b-a.s_e~/%2F%C3%A9/"};
  for (const char* value : accepted) {
    SCOPED_TRACE(value);
    const char* env[4] = {nullptr, nullptr, nullptr, nullptr};
    ScopedEnv scoped(env);
    ClientConfiguration config;
    config.endpoint_override = value;
    EXPECT_EQ("", EndpointError(config));
  }
  // A bad variable ignored as configured is no error.
  const char* ignored[4] = {"http://h?x", nullptr, "true", nullptr};
  ScopedEnv scoped(ignored);
  EXPECT_EQ("", EndpointError(ClientConfiguration()));
}

TEST(EndpointTest, ConfiguredCaFileWinsOverEnvironment) {
  const char* env[4] = {nullptr, nullptr, nullptr, "/env/ca.pem"};
  ScopedEnv scoped(env);
  ClientConfiguration config;
  config.ca_file = "/config/ca.pem";
  EXPECT_EQ("/config/ca.pem", ResolveEndpoint(config).ca_file);
}

TEST(EndpointTest, QueryIsSentAsSigned) {
  ResolvedEndpoint endpoint;
  endpoint.scheme = Scheme::Http;
  endpoint.authority = endpoint.host = "127.0.0.1:1";
  RequestTarget target = BuildTarget(endpoint, false, "bkt", "",
                                     {{"prefix", "a b/c"}, {"list-type", "2"}});
  EXPECT_EQ("http://127.0.0.1:1/bkt?list-type=2&prefix=a%20b%2Fc", target.url);
  EXPECT_EQ("/bkt", target.path);
}

TEST(EndpointTest, VirtualHostableBuckets) {
  struct {
    const char* bucket;
    bool no_dots;
    bool dots;
  } cases[] = {
      {"abc", true, true},          {"a-b-c1", true, true},      {"ab", false, false},
      {"a.b.c", false, true},       {"Abc", false, false},       {"-abc", false, false},
      {"abc-", false, false},       {"a..b", false, false},      {"192.168.1.1", false, false},
      {"a_b", false, false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.no_dots, IsVirtualHostableBucket(c.bucket, false)) << c.bucket;
    EXPECT_EQ(c.dots, IsVirtualHostableBucket(c.bucket, true)) << c.bucket;
  }
}

}  // namespace
}  // namespace s3
}  // namespace cloud
