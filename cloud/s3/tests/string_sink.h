// A body sink that keeps every byte it is given, for the S3 client tests.
#ifndef CLOUD_S3_TESTS_STRING_SINK_H_
#define CLOUD_S3_TESTS_STRING_SINK_H_

#include <cstddef>
#include <string>

#include "cloud/http/http.h"

namespace cloud {
namespace s3 {

class StringSink : public http::BodySink {
 public:
  bool Write(const char* d, std::size_t n) override {
    data.append(d, n);
    return true;
  }
  std::string data;
};

}  // namespace s3
}  // namespace cloud

#endif  // CLOUD_S3_TESTS_STRING_SINK_H_
