// The two S3 transfers of brunvik: one file or a folder tree up, everything
// under a name prefix down. Object names and local placement follow
// path_mapping.h.
//
// Both go through every file or listed object, one request at a time, and
// report each result on one line (flushed): "Uploaded: " / "Downloaded: " on
// standard output, "S3 upload failed: ", "S3 list failed: ",
// "S3 download failed: " and refusals on standard error. The result is the
// number of files or objects that did not arrive (a failed listing counts as
// one), so the caller can end the run with a failure status.
//
// An exception of the standard family (a folder that cannot be walked or
// created, a listed name shorter than the prefix, memory) ends the transfer:
// "S3 upload error: " / "S3 download error: " + its text goes to standard
// error and the same exception is rethrown. What was transferred before stays.
//
// The client is borrowed for the call and not kept.
#ifndef TOOLS_BRUNVIK_S3_TRANSFER_H_
#define TOOLS_BRUNVIK_S3_TRANSFER_H_

#include <string>

#include "cloud/s3/s3_client.h"

namespace brunvik {

// Uploads `local` (a single file, or every regular file below a folder) under
// the remote name `remote`. Returns the number of files that failed.
int uploadToS3(const cloud::s3::S3Client& client, const std::string& bucket,
               const std::string& local, const std::string& remote);

// Uploads refuse, each with one "S3 upload failed: " line naming the local
// file and without sending anything, an empty object name (S3 would take the
// request for CreateBucket) and a file that is not a regular file (a named
// pipe, a socket or a device, refused without waiting on its open).
//
// Downloads write each object to a part file beside its final path
// (part_file.h), renamed into place only once exactly as many bytes arrived as
// the listing gave for the object; a shorter or longer body fails the object
// and leaves no file. An object whose file name is taken by a folder fails
// before it is requested. A listing that is truncated without a continuation
// token, or that returns a token it already returned (it would go round for
// ever), fails the listing; a page that repeats a token is not downloaded.

// Downloads every object whose name begins with `remote_prefix` into
// `destination`, following the listing to its end, in listing order. Returns
// the number of objects that failed or were refused, plus one when the
// listing failed.
int downloadFromS3(const cloud::s3::S3Client& client, const std::string& bucket,
                   const std::string& remote_prefix, const std::string& destination);

}  // namespace brunvik

#endif  // TOOLS_BRUNVIK_S3_TRANSFER_H_
