// The platform-independent part of the XML component: the element tree's
// look-ups and the bound on texts shown to people.
#include <string>

#include "cloud/xml/xml.h"

namespace cloud {
namespace xml {

const Element* Element::Child(const std::string& child_name) const {
  for (const Element& child : children) {
    if (child.name == child_name) return &child;
  }
  return nullptr;
}

const std::string& Element::ChildText(const std::string& child_name) const {
  static const std::string kEmpty;
  const Element* child = Child(child_name);
  return child != nullptr ? child->text : kEmpty;
}

const std::string* Element::Attribute(const std::string& attribute_name) const {
  for (const auto& attribute : attributes) {
    if (attribute.first == attribute_name) return &attribute.second;
  }
  return nullptr;
}

std::string CutForShowing(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Back off over continuation bytes (at most three, as UTF-8 has) so no
  // character is split.
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
  return text.substr(0, end) + " [... cut: " + std::to_string(text.size()) + " bytes in all]";
}

}  // namespace xml
}  // namespace cloud
