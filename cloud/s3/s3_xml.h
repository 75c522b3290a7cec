// Parsing of the XML bodies S3 answers with, through the XML reader of
// cloud/xml (which refuses any DTD, expands no entity and fetches nothing).
// Elements are matched by local name, so any namespace is accepted.
// Malformed input makes a parser return false; it never crashes.
//
// Line ends: CR LF and CR read as LF wherever XML says so, so a body written
// with CRLF line ends reads exactly as its LF twin. Keys holding control
// bytes, which some servers write raw (not valid XML 1.0) or as character
// references, are kept byte for byte; a raw carriage return inside a <Key>
// is one of its bytes, not a line end.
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

// <Error><Code>..</Code><Message>..</Message>...</Error>. The texts come back
// whole: whoever shows them bounds them (see MapError).
bool ParseErrorBody(const std::string& xml, ErrorBody* out);

// <ListBucketResult>: the Key and Size of each <Contents> (a Contents
// without a Key is passed over; a Size that is missing or not a byte count
// gives -1), <IsTruncated> and <NextContinuationToken>. Keys are
// percent-decoded when the body says <EncodingType>url</EncodingType>.
// On failure, *why (when not null) says in a few words why the body was not
// read, without text of the body.
bool ParseListObjectsV2(const std::string& xml, ListObjectsV2Result* out, std::string* why = nullptr);

}  // namespace s3
}  // namespace cloud

#endif  // CLOUD_S3_S3_XML_H_
