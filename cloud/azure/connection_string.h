// Parsing of Azure Storage connection strings into the account a client uses.
//
// A connection string is a list of Key=Value parts separated by ";". Each part
// is split at its first "=", so Base64 padding in values survives; empty parts
// are skipped; key names match without regard to ASCII case; a later part
// overrides an earlier one; keys for other services (QueueEndpoint, ...) are
// ignored. Recognised keys:
//   DefaultEndpointsProtocol  http | https (default https)
//   AccountName, AccountKey   the account and its Base64 key (Shared Key)
//   EndpointSuffix            default core.windows.net
//   BlobEndpoint              full URL, may hold a path such as the emulator's
//                             account segment; wins over the derived endpoint
//   SharedAccessSignature     a SAS query, with or without a leading "?"
//   UseDevelopmentStorage     refused: it would need a key built into the program
// With an AccountKey, requests are signed with Shared Key and any SAS is left
// out; without one, the SAS is appended to every request URL.
//
// Failures throw std::invalid_argument; the text names what is wrong and never
// quotes a value of the string (a key or a SAS is a secret).
//
// An entirely empty connection string is not an error: it gives a placeholder
// account (placeholder == true) whose every request fails.
#ifndef CLOUD_AZURE_CONNECTION_STRING_H_
#define CLOUD_AZURE_CONNECTION_STRING_H_

#include <cstdint>
#include <string>
#include <vector>

namespace cloud {
namespace azure {

struct AccountInfo {
  bool placeholder = false;        // built from "": every request throws
  std::string account_name;
  std::vector<std::uint8_t> key;   // decoded AccountKey; empty: sign nothing
  std::string sas;                 // SAS query without "?"; used only without a key
  // The blob endpoint split for building URLs and signing:
  std::string origin;              // "https://acct.blob.core.windows.net" (no trailing "/")
  std::string base_path;           // "" or "/devstoreaccount1" (encoded, no trailing "/")
};

AccountInfo ParseConnectionString(const std::string& connection_string);

}  // namespace azure
}  // namespace cloud

#endif  // CLOUD_AZURE_CONNECTION_STRING_H_
