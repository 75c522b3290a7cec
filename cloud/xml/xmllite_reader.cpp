// Parse() over XmlLite, the XML reader Windows ships (xmllite.dll).
//
// MinGW-w64 has XmlLite's header but no import library, so the two entry
// points are looked up in xmllite.dll once, at the first parse. XmlLite reads
// the structure (elements, attributes, text, CDATA, references, line ends);
// a scan of the bytes before it (Prepare) enforces what the contract says
// about the input itself, the same way whatever the XmlLite build: UTF-8
// only, the characters XML 1.0 allows, no DTD, no entity but the five
// predefined, one root and every element closed. Depth and node counts are
// kept while the tree is built.
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/base/wide_text.h"
#include "cloud/xml/xml.h"

namespace cloud {
namespace xml {
namespace {

const char kMalformed[] = "malformed XML";
const char kDtd[] = "the document has a DTD";
const char kEntity[] = "an entity other than the five predefined";

// ---- the scan of the bytes ---------------------------------------------------

// Decodes the UTF-8 character at text[*at], moving *at past it. False for a
// byte sequence that is not UTF-8 (overlong forms and surrogates included).
bool NextCodePoint(const std::string& text, std::size_t* at, std::uint32_t* cp) {
  const unsigned char c = static_cast<unsigned char>(text[*at]);
  std::size_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t min = 0;
  if (c < 0x80) {
    *cp = c;
    ++*at;
    return true;
  } else if ((c & 0xE0) == 0xC0) {
    length = 2, value = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, value = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, value = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (*at + length > text.size()) return false;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[*at + i]);
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *cp = value;
  *at += length;
  return true;
}

// Whether XML 1.0 allows the character in a document.
bool IsXmlChar(std::uint32_t cp) {
  if (cp == 0x9 || cp == 0xA || cp == 0xD) return true;
  if (cp < 0x20) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF;
}

bool StartsWith(const std::string& text, std::size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// A character reference "&#N;" or "&#xH;" at text[at]: true when it names a
// character XML allows, with *cp set to it and *end past the ';'.
bool CharacterReference(const std::string& text, std::size_t at, std::uint32_t* cp, std::size_t* end) {
  std::size_t i = at + 2;
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] != ';'; ++i, ++digits) {
    const char c = text[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0 || digits >= 8) return false;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  if (i >= text.size() || digits == 0 || value > 0x10FFFF || !IsXmlChar(value)) return false;
  *cp = value;
  *end = i + 1;
  return true;
}

// Character references go to the reader as placeholders that it passes
// through untouched, and come back as their characters afterwards: some
// XmlLite builds (Wine's) read "&#13;" as a space, or cut a character above
// U+FFFF. A placeholder is U+FDD0, the code point in hex, U+FDD1; both are
// noncharacters that cannot stand in a name, and a document's own U+FDD0 and
// U+FDD1 travel as placeholders too.
const char kOpen[] = "\xEF\xB7\x90";   // U+FDD0
const char kClose[] = "\xEF\xB7\x91";  // U+FDD1

void AppendPlaceholder(std::uint32_t cp, std::string* out) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(cp));
  *out += kOpen;
  *out += hex;
  *out += kClose;
}

void AppendUtf8(std::uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Puts the characters back in place of the placeholders.
std::string Restore(const std::string& text) {
  if (text.find(kOpen) == std::string::npos) return text;
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, at);
    const std::size_t close = open == std::string::npos ? open : text.find(kClose, open);
    if (close == std::string::npos) break;
    const std::string hex = text.substr(open + 3, close - open - 3);
    if (hex.empty() || hex.size() > 6 || hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
      out.append(text, at, open + 3 - at);  // not a placeholder: a U+FDD0 of a CDATA section
      at = open + 3;
      continue;
    }
    out.append(text, at, open - at);
    AppendUtf8(static_cast<std::uint32_t>(std::strtoul(hex.c_str(), nullptr, 16)), &out);
    at = close + 3;
  }
  out.append(text, at, std::string::npos);
  return out;
}

// The end of the tag that starts at text[at] (the index of its '>'), quotes
// respected; npos when it does not end.
std::size_t TagEnd(const std::string& text, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      return std::string::npos;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The checks of the contract on the bytes themselves, the same whatever the
// XmlLite build: UTF-8, XML's characters, no DTD, no entity but the five
// predefined, one root with every element closed. Fills *prepared with what
// the reader gets (no byte-order mark, no encoding declaration, placeholders
// for references). Empty string when the document passes; else why not.
std::string Prepare(const std::string& document, std::string* prepared) {
  const std::size_t start = StartsWith(document, 0, "\xEF\xBB\xBF") ? 3 : 0;
  for (std::size_t i = start; i < document.size();) {
    std::uint32_t cp = 0;
    if (!NextCodePoint(document, &i, &cp) || !IsXmlChar(cp)) return kMalformed;
  }
  std::string& out = *prepared;
  out.clear();
  out.reserve(document.size() - start + 64);
  std::size_t at = start;
  if (StartsWith(document, at, "<?xml") && at + 5 < document.size() && IsBlank(document[at + 5])) {
    // The declaration goes without its encoding: the body is read as UTF-8.
    const std::size_t end = document.find("?>", at);
    if (end == std::string::npos) return kMalformed;
    std::string declaration = document.substr(at, end + 2 - at);
    const std::size_t name = declaration.find("encoding");
    if (name != std::string::npos) {
      const std::size_t q1 = declaration.find_first_of("\"'", name);
      const std::size_t q2 = q1 == std::string::npos ? q1 : declaration.find(declaration[q1], q1 + 1);
      if (q2 == std::string::npos) return kMalformed;
      declaration.erase(name, q2 + 1 - name);
    }
    out += declaration;
    at = end + 2;
  }
  int depth = 0;
  bool root_seen = false;
  while (at < document.size()) {
    const char c = document[at];
    if (c == '&') {
      if (depth == 0) return kMalformed;  // a reference outside the root
      if (StartsWith(document, at, "&#")) {
        std::uint32_t cp = 0;
        std::size_t end = 0;
        if (!CharacterReference(document, at, &cp, &end)) return kMalformed;
        AppendPlaceholder(cp, &out);
        at = end;
        continue;
      }
      static const char* const kPredefined[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
      const char* found = nullptr;
      for (const char* name : kPredefined) {
        if (StartsWith(document, at, name)) found = name;
      }
      if (found == nullptr) {
        // A name and ';' is a reference to an entity nobody declared; a
        // bare '&' is no reference at all.
        const std::size_t semicolon = document.find_first_of(";<>&\"' \t\r\n", at + 1);
        if (semicolon != std::string::npos && document[semicolon] == ';' && semicolon > at + 1) return kEntity;
        return kMalformed;
      }
      out += found;
      at += std::strlen(found);
      continue;
    }
    if (c != '<') {
      if (depth == 0 && !IsBlank(c)) return kMalformed;  // text outside the root
      if (StartsWith(document, at, kOpen) || StartsWith(document, at, kClose)) {
        AppendPlaceholder(static_cast<unsigned char>(document[at + 2]) == 0x90 ? 0xFDD0 : 0xFDD1, &out);
        at += 3;
        continue;
      }
      out += c;
      ++at;
      continue;
    }
    const char* close = nullptr;
    if (StartsWith(document, at, "<!--")) {
      close = "-->";
    } else if (StartsWith(document, at, "<![CDATA[")) {
      if (depth == 0) return kMalformed;
      close = "]]>";
    } else if (StartsWith(document, at, "<?")) {
      close = "?>";
    } else if (StartsWith(document, at, "<!DOCTYPE")) {
      return kDtd;
    }
    if (close != nullptr) {
      const std::size_t end = document.find(close, at + 2);
      if (end == std::string::npos) return kMalformed;
      const std::size_t next = end + std::strlen(close);
      // A CDATA section is text: a U+FDD0 in it travels as a placeholder
      // would not be restored there, so such a section is passed as is.
      out.append(document, at, next - at);
      at = next;
      continue;
    }
    // A start, end or empty-element tag. Attribute values are copied with
    // their references turned into placeholders like text.
    const std::size_t end = TagEnd(document, at);
    if (end == std::string::npos) return kMalformed;
    const bool end_tag = document[at + 1] == '/';
    const bool empty = document[end - 1] == '/';
    if (end_tag) {
      if (--depth < 0) return kMalformed;
    } else {
      if (depth == 0 && root_seen) return kMalformed;  // a second root
      root_seen = true;
      if (!empty) ++depth;
    }
    for (std::size_t i = at; i <= end;) {
      if (document[i] == '&' && StartsWith(document, i, "&#")) {
        std::uint32_t cp = 0;
        std::size_t ref_end = 0;
        if (!CharacterReference(document, i, &cp, &ref_end) || ref_end > end) return kMalformed;
        AppendPlaceholder(cp, &out);
        i = ref_end;
      } else if (document[i] == '&') {
        const char* found = nullptr;
        static const char* const kPredefined[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
        for (const char* name : kPredefined) {
          if (StartsWith(document, i, name)) found = name;
        }
        if (found == nullptr) {
          const std::size_t semicolon = document.find_first_of(";<>&\"' \t\r\n", i + 1);
          if (semicolon != std::string::npos && document[semicolon] == ';' && semicolon > i + 1) return kEntity;
          return kMalformed;
        }
        out += found;
        i += std::strlen(found);
      } else if (StartsWith(document, i, kOpen) || StartsWith(document, i, kClose)) {
        AppendPlaceholder(static_cast<unsigned char>(document[i + 2]) == 0x90 ? 0xFDD0 : 0xFDD1, &out);
        i += 3;
      } else {
        out += document[i];
        ++i;
      }
    }
    at = end + 1;
  }
  if (depth != 0 || !root_seen) return kMalformed;
  return "";
}

// ---- XmlLite -------------------------------------------------------------------

using CreateReaderFn = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);
using CreateInputFn = HRESULT(WINAPI*)(IUnknown*, IMalloc*, LPCWSTR, BOOL, LPCWSTR, IXmlReaderInput**);

struct XmlLite {
  CreateReaderFn create_reader = nullptr;
  CreateInputFn create_input = nullptr;
};

// Loaded once; the library stays loaded for the life of the process.
const XmlLite& Library() {
  static XmlLite lib;
  static std::once_flag once;
  std::call_once(once, [] {
    // From the system folder only: a file of that name beside the program
    // or in the working folder is never loaded instead. Windows 7 without
    // its loader update refuses the search flag; the full path does the same.
    HMODULE module = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
      wchar_t folder[MAX_PATH];
      const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
      if (length > 0 && length < MAX_PATH) {
        module = LoadLibraryExW((std::wstring(folder, length) + L"\\xmllite.dll").c_str(), nullptr,
                                LOAD_WITH_ALTERED_SEARCH_PATH);
      }
    }
    if (module == nullptr) return;
    lib.create_reader = reinterpret_cast<CreateReaderFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReader")));
    lib.create_input = reinterpret_cast<CreateInputFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReaderInputWithEncodingName")));
  });
  return lib;
}

template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

std::string Utf8(const wchar_t* text, UINT length) { return cloud::base::Utf8FromWide(text, length); }

std::string LocalName(IXmlReader* reader) {
  const wchar_t* name = nullptr;
  UINT length = 0;
  if (FAILED(reader->GetLocalName(&name, &length))) return std::string();
  return Restore(Utf8(name, length));
}

std::string Value(IXmlReader* reader) {
  const wchar_t* value = nullptr;
  UINT length = 0;
  if (FAILED(reader->GetValue(&value, &length))) return std::string();
  return Restore(Utf8(value, length));
}

// Whether the attribute the reader is on declares a namespace.
bool IsNamespaceDeclaration(IXmlReader* reader) {
  const wchar_t* prefix = nullptr;
  UINT prefix_length = 0;
  reader->GetPrefix(&prefix, &prefix_length);
  if (prefix_length == 5 && std::wcsncmp(prefix, L"xmlns", 5) == 0) return true;
  const wchar_t* name = nullptr;
  UINT name_length = 0;
  reader->GetLocalName(&name, &name_length);
  return prefix_length == 0 && name_length == 5 && std::wcsncmp(name, L"xmlns", 5) == 0;
}

std::string Where(IXmlReader* reader) {
  UINT line = 0;
  UINT column = 0;
  if (FAILED(reader->GetLineNumber(&line)) || FAILED(reader->GetLinePosition(&column)) || line == 0) return "";
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

bool Parse(const std::string& document, Element* root, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  std::string prepared;
  const std::string refused = Prepare(document, &prepared);
  if (!refused.empty()) {
    *why = refused;
    return false;
  }
  const XmlLite& lib = Library();
  if (lib.create_reader == nullptr || lib.create_input == nullptr) {
    *why = "XmlLite (xmllite.dll) cannot be loaded";
    return false;
  }
  if (prepared.size() > 0xFFFFFFFFu) {
    *why = "the document is too large";
    return false;
  }
  Com<IStream> stream;
  *stream.Out() = SHCreateMemStream(reinterpret_cast<const BYTE*>(prepared.data()),
                                    static_cast<UINT>(prepared.size()));
  Com<IXmlReader> reader;
  Com<IXmlReaderInput> input;
  // UTF-8 whatever the declaration says (the encoding is not a hint).
  if (stream.get() == nullptr || FAILED(lib.create_reader(__uuidof(IXmlReader), reinterpret_cast<void**>(reader.Out()), nullptr)) ||
      FAILED(lib.create_input(stream.get(), nullptr, L"utf-8", FALSE, nullptr, input.Out())) ||
      FAILED(reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
      FAILED(reader->SetInput(input.get()))) {
    *why = "the XML reader cannot be set up";
    return false;
  }

  Element tree;
  std::vector<Element*> open;  // the root, then each open element below it
  std::size_t nodes = 0;
  std::size_t elements = 0;
  XmlNodeType type = XmlNodeType_None;
  HRESULT hr = S_OK;
  while ((hr = reader->Read(&type)) == S_OK) {
    switch (type) {
      case XmlNodeType_Element: {
        if (open.empty() && elements > 0) {
          *why = std::string(kMalformed) + Where(reader.get());
          return false;
        }
        if (open.size() >= static_cast<std::size_t>(kMaxDepth)) {
          *why = "elements nested deeper than " + std::to_string(kMaxDepth);
          return false;
        }
        Element* element = &tree;
        if (!open.empty()) {
          open.back()->children.emplace_back();
          element = &open.back()->children.back();
        }
        ++elements;
        ++nodes;
        element->name = LocalName(reader.get());
        const bool empty = reader->IsEmptyElement() != FALSE;
        for (HRESULT a = reader->MoveToFirstAttribute(); a == S_OK; a = reader->MoveToNextAttribute()) {
          if (IsNamespaceDeclaration(reader.get())) continue;
          ++nodes;
          element->attributes.emplace_back(LocalName(reader.get()), Value(reader.get()));
        }
        reader->MoveToElement();
        if (nodes > kMaxNodes) {
          *why = "more than " + std::to_string(kMaxNodes) + " elements and attributes";
          return false;
        }
        if (!empty) open.push_back(element);
        break;
      }
      case XmlNodeType_EndElement:
        if (!open.empty()) open.pop_back();
        break;
      case XmlNodeType_Text:
      case XmlNodeType_CDATA:
      case XmlNodeType_Whitespace:
        if (!open.empty()) {
          open.back()->text += Value(reader.get());
        } else if (type != XmlNodeType_Whitespace) {
          *why = std::string(kMalformed) + Where(reader.get());  // text outside the root
          return false;
        }
        break;
      default:
        break;  // declaration, comments, processing instructions
    }
  }
  if (hr != S_FALSE || !open.empty() || elements == 0) {
    *why = hr == static_cast<HRESULT>(WC_E_DTDPROHIBITED) ? std::string(kDtd)
           : hr == static_cast<HRESULT>(WC_E_UNDECLAREDENTITY) ? std::string(kEntity)
                                                               : std::string(kMalformed) + Where(reader.get());
    return false;
  }
  *root = std::move(tree);
  return true;
}

}  // namespace xml
}  // namespace cloud
