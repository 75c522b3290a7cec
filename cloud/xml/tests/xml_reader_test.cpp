// The contract of cloud/xml/xml.h, as a table every implementation of the
// reader must pass: what is read and how, and what is refused.
#include <cstdio>
#include <ctime>
#include <string>
#ifdef _WIN32
#include <windows.h>
#endif
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/xml/xml.h"
#include "testing/support.h"

namespace cloud {
namespace xml {
namespace {

// A string as a C literal would spell it, so expectations show every byte.
std::string Quote(const std::string& text) {
  // Escapes only the characters that would otherwise be invisible or ambiguous in a failure
  // message: line ends, tab, quote and backslash get their C escapes, and every other control byte
  // is shown as \xNN.
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          // The output is at most five characters plus the NUL, so eight bytes always suffice.
          std::snprintf(hex, sizeof(hex), "\\x%02X", c);
          out += hex;
        } else {
          // Bytes of 0x80 and above pass through unchanged, so UTF-8 text such as an e acute
          // appears as itself in expectations.
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// (name @attr="value" "text" (child ...) ...): the tree as one line.
std::string Dump(const Element& e) {
  // The output is built recursively, in the order name, attributes, own text (only if it is not
  // empty), then children. For example, <a x="1">t<b/></a> becomes (a @x="1" "t" (b)).
  std::string out = "(" + e.name;
  for (const auto& a : e.attributes) out += " @" + a.first + "=" + Quote(a.second);
  if (!e.text.empty()) out += " " + Quote(e.text);
  for (const Element& c : e.children) out += " " + Dump(c);
  return out + ")";
}

// Builds depth elements, each inside the one before. For example, depth 2 gives <e><e></e></e>,
// whose root is at depth 1 and whose inner element is at depth 2.
std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<e>";
    close = "</e>" + close;
  }
  return open + close;
}

// The Dump of Nested(depth). For example, depth 2 gives "(e (e))": each opening after the first is
// preceded by a space, and all the closings come together at the end.
std::string NestedDump(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += i == 0 ? "(e" : " (e";
  return out + std::string(static_cast<std::size_t>(depth), ')');
}

// Entities that each hold ten of the one before: a few hundred bytes that
// would expand to `levels` powers of ten.
std::string LaughsBomb(int levels, const std::string& root) {
  // Entity e0 holds one word, and each entity e1 to e<levels> holds ten references to the one
  // before. The root's single reference would therefore expand to 10^levels copies of e0, which is
  // a billion for levels 9.
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE " + root + " [\n<!ENTITY e0 \"laugh\">\n";
  for (int i = 1; i <= levels; ++i) {
    doc += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doc += "&e" + std::to_string(i - 1) + ";";
    doc += "\">\n";
  }
  return doc + "]>\n<" + root + ">&e" + std::to_string(levels) + ";</" + root + ">";
}

// One large entity referenced often: 100 KB on the wire that would expand
// to 150 MB, which an amplification check by ratio lets through.
std::string BigEntityBomb(const std::string& root) {
  // e0 is 100,000 bytes, and e1 is fifteen references to e0, or 1.5 MB. A hundred references to e1
  // in the root make 150 MB, while the input itself is only about 100 KB.
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE " + root + " [\n<!ENTITY e0 \"" + std::string(100000, 'x') +
                    "\">\n<!ENTITY e1 \"";
  for (int i = 0; i < 15; ++i) doc += "&e0;";
  doc += "\">\n]>\n<" + root + ">";
  for (int i = 0; i < 100; ++i) doc += "&e1;";
  return doc + "</" + root + ">";
}

// First, before larger documents raise the peak it is measured against.
TEST(XmlReaderTest, EntityBombIsRefusedWithoutExpanding) {
  // 150 MB of text if expanded; refused at the DOCTYPE, it costs next to
  // nothing.
  const std::string bomb = BigEntityBomb("ListBucketResult");
  // Ten refusals in a row must not raise the peak by 64 * 1024 in the reading's unit, a small
  // figure beside the 150 MB that expansion would take. The reason for running it first is that a
  // peak only grows, so larger documents parsed earlier would hide a rise.
  const long before = zorv_testing::PeakRssKiB();
  for (int i = 0; i < 10; ++i) {
    Element root;
    std::string why;
    ASSERT_FALSE(Parse(bomb, &root, &why));
    // The exact text is expected: the refusal must come from the DOCTYPE, before any entity is
    // read.
    EXPECT_EQ("the document has a DTD", why);
  }
  EXPECT_LT(zorv_testing::PeakRssKiB() - before, 64 * 1024);
}

TEST(XmlReaderTest, ReadsDocuments) {
  struct Case {
    const char* name;
    std::string document;
    std::string tree;
  } cases[] = {
      {"one element", "<a>x</a>", "(a \"x\")"},
      {"declaration and byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>",
       "(a)"},
      {"local names; namespace declarations are not attributes",
       "<s:r xmlns:s=\"urn:s\" xmlns=\"urn:d\" s:x=\"1\" y=\"2\"><s:k>v</s:k><k2/></s:r>",
       "(r @x=\"1\" @y=\"2\" (k \"v\") (k2))"},
      {"predefined entities and character references",
       "<a t=\"&lt;&amp;&quot;&apos;&gt;&#x41;&#66;\">&lt;&gt;&amp;&quot;&apos; &#233;&#x1F600;</a>",
       "(a @t=\"<&\\\"'>AB\" \"<>&\\\"' \xC3\xA9\xF0\x9F\x98\x80\")"},
      {"CDATA is text, read literally", "<a>x<![CDATA[<y>&amp;]]>z</a>", "(a \"x<y>&amp;z\")"},
      {"comments and processing instructions are dropped",
       "<!--c--><?pi x?><a><!--in-->t<?p q?>u</a><!--after-->\n", "(a \"tu\")"},
      {"text of the element itself, not of its children", "<a>x<b>y</b>z</a>", "(a \"xz\" (b \"y\"))"},
      {"white space is kept", "<a> <b/>\t</a>", "(a \" \\t\" (b))"},
      {"LF line ends", "<?xml version=\"1.0\"?>\n<a>\n<b>l1\nl2</b>\n</a>\n", "(a \"\\n\\n\" (b \"l1\\nl2\"))"},
      {"CRLF line ends read as LF", "<?xml version=\"1.0\"?>\r\n<a>\r\n<b>l1\r\nl2</b>\r\n</a>\r\n",
       "(a \"\\n\\n\" (b \"l1\\nl2\"))"},
      {"CR line ends read as LF", "<?xml version=\"1.0\"?>\r<a>\r<b>l1\rl2</b>\r</a>\r",
       "(a \"\\n\\n\" (b \"l1\\nl2\"))"},
      {"line ends inside tags", "<a\r\n x=\"1\"\r\n><b\r/></a\r\n>", "(a @x=\"1\" (b))"},
      {"a character reference to CR stays a CR", "<a>x&#13;&#10;y&#xD;</a>", "(a \"x\\r\\ny\\r\")"},
      {"attribute white space read as spaces", "<a v=\"x\ty\nz\r\nw\rv\"/>", "(a @v=\"x y z w v\")"},
      {"the declared encoding is not used: UTF-8 is read",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>", "(a \"\xC3\xA9\")"},
      {"nested as deep as allowed", Nested(kMaxDepth), NestedDump(kMaxDepth)},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case name, because every case runs in the same loop.
    SCOPED_TRACE(c.name);
    Element root;
    std::string why;
    // The reason is printed if parsing fails, so a wrongly refused case shows its cause.
    ASSERT_TRUE(Parse(c.document, &root, &why)) << why;
    EXPECT_EQ(c.tree, Dump(root));
  }
}

TEST(XmlReaderTest, RefusesDocuments) {
  std::string many = "<a>";
  // Counting the root, there are kMaxNodes + 1 elements, one more than the limit.
  for (std::size_t i = 0; i < kMaxNodes; ++i) many += "<b/>";
  many += "</a>";
  std::string many_attributes = "<a>";
  // Each <b> counts as 4 nodes (itself and three attributes), and there are kMaxNodes / 4 of them.
  // That makes kMaxNodes nodes, and the root <a> brings the total one past the limit.
  for (std::size_t i = 0; i < kMaxNodes / 4; ++i) many_attributes += "<b x=\"\" y=\"\" z=\"\"/>";
  many_attributes += "</a>";
  const std::string kTooMany = "more than " + std::to_string(kMaxNodes) + " elements and attributes";
  const std::string kDtd = "the document has a DTD";
  const std::string kEntity = "an entity other than the five predefined";
  const std::string kMalformed = "malformed XML";
  struct Case {
    const char* name;
    std::string document;
    std::string why;  // exactly, or for malformed documents how it begins
  } cases[] = {
      {"empty", "", kMalformed},
      {"not XML", "not xml at all", kMalformed},
      {"cut off", "<a><b>x</b>", kMalformed},
      {"tags that do not match", "<a><b></a></b>", kMalformed},
      {"two roots", "<a/><b/>", kMalformed},
      {"text after the root", "<a/>x", kMalformed},
      {"a DTD of nested entities", LaughsBomb(9, "a"), kDtd},
      {"a DTD of one large entity", BigEntityBomb("a"), kDtd},
      {"an external DTD", "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", kDtd},
      {"an external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>", kDtd},
      {"a DOCTYPE alone", "<!DOCTYPE a><a/>", kDtd},
      {"a DTD after a comment, with CRLF", "<?xml version=\"1.0\"?>\r\n<!--x-->\r\n<!DOCTYPE a []>\r\n<a/>",
       kDtd},
      {"an undeclared entity", "<a>x&e;</a>", kEntity},
      {"an undeclared entity in an attribute", "<a v=\"&e;\"/>", kEntity},
      {"a raw control byte", std::string("<a>x\x01y</a>"), kMalformed},
      {"a NUL byte", std::string("<a>x\0y</a>", 10), kMalformed},
      {"a NUL after the root", std::string("<e/>\0", 5), kMalformed},
      {"a NUL after the root, then garbage", std::string("<e/>\0<<&&\xFF</x>", 13), kMalformed},
      {"a NUL after the root, then a DTD", std::string("<e/>\0<!DOCTYPE e []>", 20), kMalformed},
      {"a NUL before the root", std::string("\0<e/>", 5), kMalformed},
      {"a NUL in the declaration", std::string("<?xml version=\"1.0\"\0?><e/>", 26), kMalformed},
      {"a NUL in an attribute", std::string("<e a=\"\0\"/>", 10), kMalformed},
      {"a reference to a control character", "<a>&#1;</a>", kMalformed},
      {"a reference to NUL", "<a>&#0;</a>", kMalformed},
      {"bytes that are not UTF-8", "<a>\xFF\xFE</a>", kMalformed},
      {"a cut UTF-8 sequence", "<a>\xC3</a>", kMalformed},
      {"Latin-1 bytes, though the declaration says so",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", kMalformed},
      {"UTF-16", std::string("\xFF\xFE<\0a\0/\0>\0", 10), kMalformed},
      {"nested one deeper than allowed", Nested(kMaxDepth + 1),
       "elements nested deeper than " + std::to_string(kMaxDepth)},
      {"a hundred thousand '<'", std::string(100000, '<'), kMalformed},
      {"more elements than allowed", many, kTooMany},
      {"more elements and attributes than allowed", many_attributes, kTooMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Element root;
    // A name set before the call checks that *root is left alone on failure: Dump must still show
    // "(untouched)".
    root.name = "untouched";
    std::string why;
    EXPECT_FALSE(Parse(c.document, &root, &why));
    EXPECT_EQ("(untouched)", Dump(root));
    if (c.why == kMalformed) {
      // A malformed document may have " at line L, column C" added after the text, so only the
      // start of the text is checked; rfind with position 0 returns 0 only when why begins with
      // it.
      EXPECT_EQ(0u, why.rfind(kMalformed, 0)) << why;
    } else {
      EXPECT_EQ(c.why, why);
    }
  }
}

// CPU time of this process, in seconds (the C library's clock() is wall
// time on Windows).
double CpuSeconds() {
#ifdef _WIN32
  FILETIME created, ended, kernel, user;
  // If the call fails, the function returns 0, so a measurement taken across such a failure is
  // meaningless rather than an error.
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    // FILETIME counts 100-nanosecond units in two 32-bit halves; joining them and dividing by 1e7
    // gives seconds.
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
#else
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

// The parse ends at the first error: 8 MiB of bytes that are each an error
// cost no more than a few milliseconds, where reading on to the end of the
// body, reporting every one, took seconds. The bound is CPU time of this
// process, a wide margin above what the parse takes under a sanitizer.
TEST(XmlReaderTest, StopsAtTheFirstError) {
  const std::size_t kMiB = 1024 * 1024;
  std::string references;
  // The count is 8 MiB divided by three, giving 2,796,202 copies of the 3-byte "&e;", which comes
  // to about 8 MiB of references.
  for (std::size_t i = 0; i < 8 * kMiB / 3; ++i) references += "&e;";
  struct Case {
    const char* name;
    std::string document;
    std::string why;  // how it begins
  } cases[] = {
      {"control bytes", "<a>" + std::string(8 * kMiB, '\x01') + "</a>", "malformed XML"},
      {"bare ampersands", "<a>" + std::string(8 * kMiB, '&') + "</a>", "malformed XML"},
      {"bytes that are not UTF-8", "<a>" + std::string(8 * kMiB, '\xFF') + "</a>", "malformed XML"},
      {"a mismatched tag, then text", "<a></b>" + std::string(8 * kMiB, 'x'), "malformed XML"},
      {"undeclared entities", "<a>" + references + "</a>", "an entity other than the five predefined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Element root;
    std::string why;
    const double start = CpuSeconds();
    EXPECT_FALSE(Parse(c.document, &root, &why));
    // CPU time rather than wall time is used, so a busy test machine does not make the bound fail.
    const double cpu_s = CpuSeconds() - start;
    // The expected text is checked as a prefix, because malformed errors may carry a location
    // after it.
    EXPECT_EQ(0u, why.rfind(c.why, 0)) << why;
    EXPECT_LT(cpu_s, 1.0);
  }
}

TEST(XmlReaderTest, ParsesOnSeveralThreadsAtOnce) {
  std::string doc = "<r>";
  // Each child holds "v&amp;" followed by its index, so a correct parse yields the text "v&1999"
  // for the last child and the attribute "7" for child 7.
  for (int i = 0; i < 2000; ++i) doc += "<k a=\"" + std::to_string(i) + "\">v&amp;" + std::to_string(i) + "</k>";
  doc += "</r>";
  // Each thread counts in its own slot, so the threads share no counter that would need a lock.
  std::vector<int> good(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        Element root;
        std::string why;
        if (Parse(doc, &root, &why) && root.children.size() == 2000 &&
            root.children[1999].text == "v&1999" && *root.children[7].Attribute("a") == "7") {
          ++good[static_cast<std::size_t>(t)];
        }
        Element refused;
        // With levels 3 the bomb is small, but it still has a DTD. Each round therefore adds one
        // to the count for the refusal as well as one for the good parse.
        if (!Parse(LaughsBomb(3, "r"), &refused, &why)) ++good[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Twenty rounds of two successes each give 40 per thread.
  EXPECT_EQ(std::vector<int>(8, 40), good);
}

TEST(XmlReaderTest, TreeLookUps) {
  Element root;
  // A null why is accepted. There are two <a> elements, which lets the next checks show that
  // look-ups return the first match.
  ASSERT_TRUE(Parse("<r><a n=\"1\">x</a><b/><a n=\"2\">y</a></r>", &root, nullptr));
  ASSERT_NE(nullptr, root.Child("a"));
  EXPECT_EQ("x", root.Child("a")->text);
  // The value "1" shows that the first <a> was found, not the later one with n="2".
  EXPECT_EQ("1", *root.Child("a")->Attribute("n"));
  EXPECT_EQ(nullptr, root.Child("a")->Attribute("m"));
  EXPECT_EQ(nullptr, root.Child("c"));
  EXPECT_EQ("x", root.ChildText("a"));
  // <b/> has no text and <c> does not exist; both give "".
  EXPECT_EQ("", root.ChildText("b"));
  EXPECT_EQ("", root.ChildText("c"));
}

TEST(CutForShowingTest, BoundsLongTexts) {
  // This is the two-byte UTF-8 form of e acute. It sits at bytes 2 and 3 of "ab" + e_acute + "cd",
  // so the whole text is six bytes.
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"short text unchanged", "abc", 3, "abc"},
      {"empty", "", 0, ""},
      {"long text cut with a marker", "abcdef", 4, "abcd [... cut: 6 bytes in all]"},
      {"no character split", "ab" + e_acute + "cd", 3, "ab [... cut: 6 bytes in all]"},
      {"a whole character kept", "ab" + e_acute + "cd", 4, "ab" + e_acute + " [... cut: 6 bytes in all]"},
      {"bytes that are not UTF-8 are cut at the bound",
       std::string(10, '\x80'), 5, std::string(2, '\x80') + " [... cut: 10 bytes in all]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, CutForShowing(c.text, c.max));
  }
  const std::string huge(300 * 1024, 'm');
  // The default bound is kMaxShownText. The input is 300 * 1024 = 307,200 bytes, all ASCII, so the
  // cut falls exactly at the bound.
  const std::string cut = CutForShowing(huge);
  EXPECT_EQ(std::string(kMaxShownText, 'm') + " [... cut: 307200 bytes in all]", cut);
}

}  // namespace
}  // namespace xml
}  // namespace cloud
