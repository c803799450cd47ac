// XmlTextReader against libxml2's xmlTextReader on the same document: every node, its name,
// its text and every attribute value; and, for scale, pugixml parsing the document into its tree
// and walking the same nodes (it returns pointers into its buffer where we return new texts).
#include <benchmark/benchmark.h>

#include <libxml/xmlreader.h>
#ifdef LORQ_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

#include "common/xml/XmlTextReader.h"
#include "common/xml/XmlTextWriter.h"
#include "rtl/Strings.h"

using namespace lorq;

namespace {

// A configuration-like document of about 4 MB, written by our writer.
const TBytes& Document() {
  static const TBytes doc = [] {
    TMemoryStream ms;
    StreamWriter sw(&ms, TEncoding::UTF8());
    XmlTextWriter w(sw);
    w.SetFormatting(XmlFormatting::fmtIndented);
    w.WriteStartElement(u"Configuration");
    w.WriteAttributeString(u"Version", u"2");
    for (int i = 0; ms.Size() < (4 << 20); ++i) {
      w.WriteStartElement(u"DataSet");
      w.WriteAttributeString(u"Name", u"Query" + IntToStr(i));
      w.WriteAttributeString(u"SQL", u"SELECT * FROM Orders WHERE Id > " + IntToStr(i) +
                                         u" AND Note <> 'x & y'");
      w.WriteAttributeString(u"Caption", u"Übersicht Nr. " + IntToStr(i));
      w.WriteElementString(u"Field", u"CustomerId");
      w.WriteElementString(u"Field", u"Amount < 100 & > 5");
      w.WriteEndElement();
    }
    w.WriteFullEndElement();
    w.Close();
    return ms.Bytes();
  }();
  return doc;
}

void BM_LorqXmlTextReader(benchmark::State& state) {
  const TBytes& doc = Document();
  const bool stream = state.range(0) != 0;
  int64_t nodes = 0;
  for (auto _ : state) {
    TBytesStream s(doc);
    std::unique_ptr<XmlTextReader> r = stream ? std::make_unique<XmlTextReader>(&s, false)
                                              : std::make_unique<XmlTextReader>(doc, false);
    nodes = 0;
    while (r->Read()) {
      ++nodes;
      benchmark::DoNotOptimize(r->FullName());
      if (r->NodeType() == XmlNodeType::ntText) benchmark::DoNotOptimize(r->Value());
      for (int a = 0; a < r->AttributeCount(); ++a)
        benchmark::DoNotOptimize(r->AttributeValues(a));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_LorqXmlTextReader)->Arg(0)->Arg(1)->ArgName("stream")->Unit(benchmark::kMillisecond);

#ifdef LORQ_HAVE_PUGIXML
void BM_Pugixml(benchmark::State& state) {
  const TBytes& doc = Document();
  int64_t nodes = 0;
  for (auto _ : state) {
    pugi::xml_document d;
    if (!d.load_buffer(doc.data(), doc.size())) state.SkipWithError("pugixml parse failed");
    nodes = 0;
    // Depth first, in document order; an end tag counts as the reader's end element does.
    auto walk = [&](auto& self, const pugi::xml_node& n) -> void {
      for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        ++nodes;
        benchmark::DoNotOptimize(c.name());
        if (c.type() == pugi::node_pcdata) benchmark::DoNotOptimize(c.value());
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
          benchmark::DoNotOptimize(a.value());
        if (c.type() == pugi::node_element && c.first_child()) {
          self(self, c);
          ++nodes;
        }
      }
    };
    walk(walk, d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_Pugixml)->Unit(benchmark::kMillisecond);
#endif

void BM_Libxml2TextReader(benchmark::State& state) {
  const TBytes& doc = Document();
  int64_t nodes = 0;
  for (auto _ : state) {
    xmlTextReaderPtr r = xmlReaderForMemory(reinterpret_cast<const char*>(doc.data()),
                                            static_cast<int>(doc.size()), nullptr, "UTF-8", 0);
    nodes = 0;
    while (xmlTextReaderRead(r) == 1) {
      int type = xmlTextReaderNodeType(r);
      if (type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || type == XML_READER_TYPE_WHITESPACE)
        continue;
      ++nodes;
      benchmark::DoNotOptimize(xmlTextReaderConstName(r));
      if (type == XML_READER_TYPE_TEXT) benchmark::DoNotOptimize(xmlTextReaderConstValue(r));
      while (xmlTextReaderMoveToNextAttribute(r) == 1)
        benchmark::DoNotOptimize(xmlTextReaderConstValue(r));
    }
    xmlFreeTextReader(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_Libxml2TextReader)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
