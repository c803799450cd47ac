// Fuzzes the XML reader, and the writer on what the reader gives: reading may only succeed or
// raise XmlException; a document whose elements, attributes and texts the writer accepts must
// read back to the same elements, attributes and texts.
#include <cstdlib>
#include <vector>

#include "common/xml/XmlTextReader.h"
#include "common/xml/XmlTextWriter.h"
#include "rtl/Exception.h"

using namespace lorq;

namespace {

struct TNode {
  XmlNodeType Kind;
  String Name, Value;
  std::vector<std::pair<String, String>> Attributes;
  bool operator==(const TNode&) const = default;
};

// Elements, attributes and texts as a writer can reproduce them: an empty element is a start
// and an end, end tags carry no name (the writer writes the open element's), texts in a row
// are one text.
void Add(std::vector<TNode>& Out, TNode Node) {
  if (Node.Kind == XmlNodeType::ntText) {
    if (!Out.empty() && Out.back().Kind == XmlNodeType::ntText) {
      Out.back().Value += Node.Value;
      return;
    }
  } else if (Node.Kind == XmlNodeType::ntClosedElement) {
    Node.Kind = XmlNodeType::ntStartElement;
    Out.push_back(Node);
    Out.push_back({XmlNodeType::ntEndElement, {}, {}, {}});
    return;
  }
  Out.push_back(std::move(Node));
}

std::vector<TNode> ReadAll(XmlTextReader& R) {
  std::vector<TNode> nodes;
  for (int i = 0; i < 100000 && R.Read(); ++i) {
    TNode n{R.NodeType(), R.FullName(), R.Value(), {}};
    for (int a = 0; a < R.AttributeCount(); ++a) {
      String prefix = R.AttributePrefixes(a);
      n.Attributes.emplace_back((prefix.empty() ? String() : prefix + u":") + R.AttributeNames(a),
                                R.AttributeValues(a));
    }
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// Writes the nodes; false when the writer refuses one of them.
bool Write(const std::vector<TNode>& Nodes, XmlTextWriter& W, std::vector<TNode>& Expected) {
  int open = 0;
  try {
    for (const TNode& n : Nodes) {
      switch (n.Kind) {
      case XmlNodeType::ntStartElement:
      case XmlNodeType::ntClosedElement:
        W.WriteStartElement(n.Name);
        for (const auto& [name, value] : n.Attributes)
          W.WriteAttributeString(name, value);
        if (n.Kind == XmlNodeType::ntClosedElement) {
          W.WriteFullEndElement();
        } else {
          ++open;
        }
        Add(Expected, n);
        break;
      case XmlNodeType::ntEndElement:
        if (open == 0) break; // an end tag without its start: nothing to close
        W.WriteFullEndElement();
        --open;
        Add(Expected, {XmlNodeType::ntEndElement, {}, {}, {}});
        break;
      case XmlNodeType::ntText:
        if (n.Value.empty() || open == 0) break;
        W.WriteString(XMLEncode(n.Value));
        Add(Expected, n);
        break;
      default:
        break;
      }
    }
    for (; open > 0; --open) { // what the document left open, so that every tag is complete
      W.WriteFullEndElement();
      Add(Expected, {XmlNodeType::ntEndElement, {}, {}, {}});
    }
  } catch (const XmlException&) {
    return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool decode = size > 0 && (data[0] & 1);
  std::vector<TNode> nodes;
  try {
    XmlTextReader r(TBytes(data, data + size), decode);
    nodes = ReadAll(r);
  } catch (const EAssertionFailed&) {
    __builtin_trap(); // a broken invariant is a finding, not a refusal
  } catch (const XmlException&) {
    return 0;
  }
  TMemoryStream ms;
  StreamWriter sw(&ms, TEncoding::UTF8());
  XmlTextWriter w(sw);
  std::vector<TNode> expected;
  if (!Write(nodes, w, expected)) return 0;
  w.Close();
  if (expected.empty()) return 0;
  std::vector<TNode> again, got;
  try {
    XmlTextReader back(TBytes(ms.Bytes().begin(), ms.Bytes().begin() + ms.Size()), decode);
    again = ReadAll(back);
  } catch (const Exception&) {
    std::abort(); // the writer wrote what its own reader refuses
  }
  for (TNode& n : again)
    if (n.Kind != XmlNodeType::ntDeclaration && n.Kind != XmlNodeType::ntComment &&
        n.Kind != XmlNodeType::ntDocumentType) {
      if (n.Kind == XmlNodeType::ntEndElement) n.Name.clear();
      Add(got, std::move(n));
    }
  if (got != expected) std::abort();
  return 0;
}
