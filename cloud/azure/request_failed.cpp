/*
 * Builds RequestFailedException either from an HTTP reply or from a transfer that got no usable
 * reply. RequestFailedFromResponse takes the code and message from the Error body, falls back to
 * the x-ms-error-code header, and bounds both texts. The constructor composes the one-line what()
 * through Describe. RequestFailedNoReply uses status 0 and places the origin and the transport's
 * text in the message.
 */
#include "cloud/azure/request_failed.h"

#include <string>

#include "cloud/azure/blob_xml.h"
#include "cloud/xml/xml.h"

namespace cloud {
namespace azure {
namespace {

std::string FirstLine(const std::string& text) {
  // When there is no line break, find_first_of returns npos and the whole text is kept; trailing
  // blanks are then removed.
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// This phrase is used only when the reply had no reason phrase and the service's message is empty
// too.
const char* StandardReason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unexpected Status";
  }
}

std::string Describe(int status, const std::string& reason, const std::string& code,
                     const std::string& message) {
  if (status == 0) return "0 " + (message.empty() ? std::string("No reply") : message);
  std::string shown_reason = FirstLine(reason);
  const std::string message_line = FirstLine(message);
  // With an HTTP/2 404 and the message "The specified container does not exist.\nRequestId:…", the
  // reason becomes that first line, and the check below keeps it from being shown twice.
  if (shown_reason.empty()) shown_reason = message_line.empty() ? StandardReason(status) : message_line;
  std::string out = std::to_string(status) + " " + shown_reason;
  if (!code.empty()) out += " (" + code + ")";
  if (!message_line.empty() && message_line != shown_reason) out += ": " + message_line;
  return out;
}

}  // namespace

// The base class is built before the members, so Describe reads the arguments before they are
// moved into the fields.
RequestFailedException::RequestFailedException(int status, std::string reason, std::string error_code,
                                               std::string message)
    : std::runtime_error(Describe(status, reason, error_code, message)),
      StatusCode(status),
      ReasonPhrase(std::move(reason)),
      ErrorCode(std::move(error_code)),
      Message(std::move(message)) {}

RequestFailedException RequestFailedFromResponse(const http::Response& response) {
  std::string code;
  std::string message;
  // The result is ignored: on failure code and message are left empty, so the header fallback and
  // the standard phrase apply.
  ParseErrorBody(response.body, &code, &message);
  if (code.empty()) {
    if (const std::string* header = http::FindHeader(response.headers, "x-ms-error-code")) code = *header;
  }
  // The texts are shown and logged: a reply cannot make them large.
  return RequestFailedException(static_cast<int>(response.status), response.reason, xml::CutForShowing(code),
                                xml::CutForShowing(message));
}

RequestFailedException RequestFailedNoReply(const http::TransportError& error, const std::string& origin) {
  std::string why = error.message.empty() ? "the transfer failed" : error.message;
  // Both "imeout" and "imed out" are searched for, to match "Timeout", "timeout" and "timed out",
  // so the note is not added to a text that already says so.
  if (error.TimedOut() && why.find("imeout") == std::string::npos && why.find("imed out") == std::string::npos) {
    why += " (timed out)";
  }
  // A reply came but could not be used (past its cap, no declared length):
  // saying "no reply" would send the reader looking at the network.
  const bool unusable = error.kind == http::Failure::kTooLarge || error.kind == http::Failure::kBadReply;
  // The reason and code stay empty, and Describe's status-0 branch shows this message in full.
  return RequestFailedException(0, "", "", (unusable ? "Unusable reply from " : "No reply from ") + origin + ": " + why);
}

}  // namespace azure
}  // namespace cloud
