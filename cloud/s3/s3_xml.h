// Parsing of the XML bodies S3 answers with (libxml2). Elements are matched by
// local name, so any namespace is accepted. Malformed input makes a parser
// return false; it never crashes and never fetches anything from the network.
#ifndef CLOUD_S3_S3_XML_H_
#define CLOUD_S3_S3_XML_H_

#include <string>

#include "cloud/s3/s3_client.h"

namespace cloud {
namespace s3 {

struct ErrorBody {
  std::string code;
  std::string message;
};

// <Error><Code>..</Code><Message>..</Message>...</Error>
bool ParseErrorBody(const std::string& xml, ErrorBody* out);

// <ListBucketResult>: the Key and Size of each <Contents> (a Contents
// without a Key is passed over; a Size that is missing or not a byte count
// gives -1), <IsTruncated> and <NextContinuationToken>. Keys are percent-decoded when the body says
// <EncodingType>url</EncodingType>. Keys holding control bytes, which some
// servers write raw (not valid XML 1.0) or as character references, are
// kept byte for byte.
bool ParseListObjectsV2(const std::string& xml, ListObjectsV2Result* out);

}  // namespace s3
}  // namespace cloud

#endif  // CLOUD_S3_S3_XML_H_
