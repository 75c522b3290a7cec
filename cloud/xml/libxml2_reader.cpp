// Parse() over libxml2's SAX2 interface: the tree is built here, event by
// event, so libxml2 never builds one of its own, and a rule is enforced the
// moment the parser meets what breaks it (the parser is stopped there).
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/xml/xml.h"

namespace cloud {
namespace xml {
namespace {

// What one Parse() call builds; reached from the callbacks through the
// parser context's _private pointer.
struct Build {
  Element* root = nullptr;
  std::vector<Element*> open;  // the root, then each open element below it
  std::size_t elements = 0;
  std::size_t nodes = 0;       // elements and attributes
  bool refused = false;        // a rule was broken; `why` says which
  bool malformed = false;      // the parser reported an error
  std::string why;
};

xmlParserCtxtPtr Context(void* ctx) { return static_cast<xmlParserCtxtPtr>(ctx); }
Build* BuildOf(void* ctx) { return static_cast<Build*>(Context(ctx)->_private); }

void Refuse(void* ctx, const std::string& why) {
  Build* build = BuildOf(ctx);
  if (!build->refused) {
    build->refused = true;
    build->why = why;
  }
  xmlStopParser(Context(ctx));
}

std::string Text(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* /*prefix*/, const xmlChar* /*uri*/,
                    int /*nb_namespaces*/, const xmlChar** /*namespaces*/, int nb_attributes,
                    int /*nb_defaulted*/, const xmlChar** attributes) {
  Build* build = BuildOf(ctx);
  if (build->refused) return;
  if (build->open.size() >= static_cast<std::size_t>(kMaxDepth)) {
    return Refuse(ctx, "elements nested deeper than " + std::to_string(kMaxDepth));
  }
  ++build->elements;
  build->nodes += 1 + static_cast<std::size_t>(nb_attributes);
  if (build->nodes > kMaxNodes) {
    return Refuse(ctx, "more than " + std::to_string(kMaxNodes) + " elements and attributes");
  }
  Element* element = build->root;
  if (!build->open.empty()) {
    // Only the open path is pointed to, and the new child is not on it yet,
    // so growing the parent's vector moves nothing that is pointed to.
    build->open.back()->children.emplace_back();
    element = &build->open.back()->children.back();
  }
  element->name = Text(localname);
  // Each attribute is five pointers: local name, prefix, URI, value, value end.
  for (int i = 0; i < nb_attributes; ++i) {
    const xmlChar* const* a = attributes + 5 * i;
    element->attributes.emplace_back(
        Text(a[0]), std::string(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3])));
  }
  build->open.push_back(element);
}

void OnEndElement(void* ctx, const xmlChar* /*localname*/, const xmlChar* /*prefix*/, const xmlChar* /*uri*/) {
  Build* build = BuildOf(ctx);
  if (!build->refused && !build->open.empty()) build->open.pop_back();
}

void OnCharacters(void* ctx, const xmlChar* text, int length) {
  Build* build = BuildOf(ctx);
  if (build->refused || build->open.empty() || length <= 0) return;
  build->open.back()->text.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// Called when <!DOCTYPE name ...> has been read, before its internal subset:
// nothing of the DTD is parsed.
void OnInternalSubset(void* ctx, const xmlChar* /*name*/, const xmlChar* /*external_id*/,
                      const xmlChar* /*system_id*/) {
  Refuse(ctx, "the document has a DTD");
}

// Only the predefined entities exist; for any other name the parser reports
// an undeclared entity, which without a DTD is a well-formedness error.
xmlEntityPtr OnGetEntity(void* /*ctx*/, const xmlChar* name) { return xmlGetPredefinedEntity(name); }

void OnReference(void* ctx, const xmlChar* /*name*/) {
  Refuse(ctx, "an entity other than the five predefined");
}

// The first error ends the parse: without recovery libxml2 would go on
// reading to the end of the body, reporting each bad byte after it.
void OnError(void* ctx, xmlErrorPtr error) {
  Build* build = BuildOf(ctx);
  if (build->refused || build->malformed || error == nullptr || error->level < XML_ERR_ERROR) return;
  build->malformed = true;
  xmlStopParser(Context(ctx));
  if (error->code == XML_ERR_UNDECLARED_ENTITY || error->code == XML_WAR_UNDECLARED_ENTITY) {
    build->why = "an entity other than the five predefined";
  } else {
    build->why = "malformed XML";
    if (error->line > 0) {
      build->why += " at line " + std::to_string(error->line) + ", column " + std::to_string(error->int2);
    }
  }
}

struct ContextFree {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};

}  // namespace

bool Parse(const std::string& document, Element* root, std::string* why) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  std::string ignored;
  if (why == nullptr) why = &ignored;
  if (document.size() > static_cast<std::size_t>(INT_MAX)) {
    *why = "the document is too large";
    return false;
  }
  // libxml2 takes a NUL for the end of the input and would accept whatever
  // follows it; XML allows no NUL anywhere.
  if (document.find('\0') != std::string::npos) {
    *why = "malformed XML";
    return false;
  }
  std::unique_ptr<xmlParserCtxt, ContextFree> ctxt(xmlNewParserCtxt());
  if (!ctxt || ctxt->sax == nullptr) {
    *why = "out of memory";
    return false;
  }
  // Only these callbacks: no libxml2 tree, no entity declarations kept, no
  // external subset.
  xmlSAXHandler* sax = ctxt->sax;
  std::memset(sax, 0, sizeof(*sax));
  sax->initialized = XML_SAX2_MAGIC;
  sax->startElementNs = OnStartElement;
  sax->endElementNs = OnEndElement;
  sax->characters = OnCharacters;
  sax->cdataBlock = OnCharacters;
  sax->internalSubset = OnInternalSubset;
  sax->getEntity = OnGetEntity;
  sax->reference = OnReference;
  sax->serror = OnError;

  Element tree;
  Build build;
  build.root = &tree;
  ctxt->_private = &build;
  // No network, no DTD loading, nothing printed; the declared encoding is
  // ignored and the body read as UTF-8. References are substituted so that
  // attribute values come out decoded (without it libxml2 hands "&#38;" for
  // '&'): only the predefined entities can be substituted, since a DTD stops
  // the parse and, with no entityDecl callback, no entity is ever declared.
  const int options =
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC | XML_PARSE_NOENT;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), document.data(), static_cast<int>(document.size()),
                                    "reply.xml", "UTF-8", options);
  if (doc != nullptr) xmlFreeDoc(doc);  // not built without startDocument; freed should one be
  const bool well_formed = ctxt->wellFormed != 0;
  if (build.refused || build.malformed || !well_formed || !build.open.empty() || build.elements == 0) {
    *why = !build.why.empty() ? build.why : "malformed XML";
    return false;
  }
  *root = std::move(tree);
  return true;
}

}  // namespace xml
}  // namespace cloud
