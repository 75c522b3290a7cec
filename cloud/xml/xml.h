// The XML reader both stores parse their reply bodies with: one small
// interface, one implementation per platform (libxml2 here, XmlLite on
// Windows), picked by the build. Callers see an element tree, never the
// platform's parser.
//
// Contract of Parse(), which every implementation follows exactly (the table
// in tests/xml_reader_test.cpp checks it):
//
// Input
// - `document` is the whole body. It is decoded as UTF-8 whatever its XML
//   declaration says; a UTF-8 byte-order mark at the start is skipped. Bytes
//   that are not UTF-8, and characters XML 1.0 does not allow (control
//   characters other than tab, line feed and carriage return; NUL too,
//   wherever it stands, also after the root), make the document malformed.
// - The document is read as XML 1.0 with namespaces. It must be well-formed:
//   one root element; outside it only the XML declaration, comments,
//   processing instructions and white space.
//
// Refused (Parse returns false), whatever else the document holds:
// - any document type declaration (<!DOCTYPE ...>), internal subset or not.
//   It is refused where it stands: nothing of it is read further, so no
//   entity is declared and nothing is fetched;
// - any entity reference other than the five predefined ones (&lt; &gt;
//   &amp; &quot; &apos;). Character references (&#N; &#xH;) are read as the
//   character they name, when XML 1.0 allows that character;
// - elements nested more than kMaxDepth deep (the root is at depth 1);
// - more than kMaxNodes elements and attributes together, so that a reply of
//   many tiny elements cannot grow into a tree far larger than itself (an
//   element costs about 130 bytes; a List Blobs page of 5,000 blobs has
//   about 110,000 elements).
// Nothing is ever loaded from a file or the network. A malformed document is
// refused, never repaired, and the parse ends at its first error: nothing
// after it is read.
//
// Output (only when Parse returns true; *root is left alone otherwise)
// - Element::name is the local name: the part after the prefix and its ':',
//   if there is one. Namespace URIs are not kept.
// - Element::attributes holds the element's attributes in document order,
//   each by its local name, with its value as XML normalises it: references
//   replaced, line ends normalised (below), then each tab and line feed read
//   as a space.
//   Namespace declarations (xmlns, xmlns:p) are not attributes.
// - Element::text is all the character data directly inside the element,
//   CDATA sections included, concatenated in document order; that of child
//   elements is not in it. White space is kept. Line ends are normalised as
//   XML says: CR LF and a lone CR each become one LF; a character reference
//   &#13; stays a CR.
// - Element::children are the child elements in document order. Comments
//   and processing instructions are dropped.
// - All text is UTF-8.
// On failure, *why (when not null) says why in a few words of the
// implementation's own, without text of the document: "the document has a
// DTD", "elements nested deeper than 32", "more than 500000 elements and
// attributes", "an entity other than the five predefined", or
// "malformed XML" followed by where ("at line L, column C") when known.
//
// Parse is safe to call from several threads at once; it keeps no state
// between calls.
#ifndef CLOUD_XML_XML_H_
#define CLOUD_XML_XML_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace cloud {
namespace xml {

constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxNodes = 500000;

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // local name, value
  std::string text;
  std::vector<Element> children;

  // The first child element with this local name, or nullptr.
  const Element* Child(const std::string& child_name) const;
  // The text of the first child with this local name; "" when there is none.
  const std::string& ChildText(const std::string& child_name) const;
  // The value of the first attribute with this local name, or nullptr.
  const std::string* Attribute(const std::string& attribute_name) const;
};

// See the contract above.
bool Parse(const std::string& document, Element* root, std::string* why);

// Error texts taken from a body are shown to people and written to logs, so
// they are bounded: a text longer than kMaxShownText bytes is cut at a UTF-8
// character boundary at or before kMaxShownText and ends with
// " [... cut: N bytes in all]". Shorter texts come back unchanged.
constexpr std::size_t kMaxShownText = 4096;
std::string CutForShowing(const std::string& text, std::size_t max_bytes = kMaxShownText);

}  // namespace xml
}  // namespace cloud

#endif  // CLOUD_XML_XML_H_
