#include "host/render/xmp.h"

#include <ctime>
#include <vector>

#include "host/model/format.h"
#include "host/model/text_codec.h"

namespace picview {

namespace {

// picview's properties, in the order written; a value left empty is not
// written. The descriptions are the extension schema's. The source's name is
// Dublin Core's dc:source, picview and its version XMP's xmp:CreatorTool:
// properties that every reader of XMP knows.
struct Property {
  const char* name;
  const char* type;  // XMP value type
  const char* description;
  std::string value;
};

std::vector<Property> PicviewProperties(const Provenance& p) {
  const SourceFacts& s = p.source;
  return {
      {"sourceSize", "Integer", "The source's size in bytes",
       s.sha256.empty() ? "" : std::to_string(s.size)},
      {"sourceSHA256", "Text", "The source's SHA-256, in hexadecimal", s.sha256},
      {"sourceFormat", "Text", "The source's format", kInputFormatName},
      {"sourcePUID", "Text", "The source format's PRONOM identifier", kInputFormatPuid},
      {"renderingOptions", "Text", "The options of the conversion", p.options},
  };
}

void Element(std::string& out, std::string_view name, std::string_view value) {
  out += "  <" + std::string(name) + ">" + XmlEscaped(value) + "</" + std::string(name) + ">\n";
}

std::string ExtensionSchema(const std::vector<Property>& properties) {
  std::string out =
      " <rdf:Description rdf:about=\"\""
      " xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\""
      " xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\""
      " xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n"
      "  <pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType=\"Resource\">\n"
      "   <pdfaSchema:schema>picview</pdfaSchema:schema>\n"
      "   <pdfaSchema:namespaceURI>" +
      std::string(kPicviewNamespace) +
      "</pdfaSchema:namespaceURI>\n"
      "   <pdfaSchema:prefix>picview</pdfaSchema:prefix>\n"
      "   <pdfaSchema:property><rdf:Seq>\n";
  for (const Property& p : properties)
    out += std::string("    <rdf:li rdf:parseType=\"Resource\"><pdfaProperty:name>") + p.name +
           "</pdfaProperty:name><pdfaProperty:valueType>" + p.type +
           "</pdfaProperty:valueType><pdfaProperty:category>external</pdfaProperty:category>"
           "<pdfaProperty:description>" +
           p.description + "</pdfaProperty:description></rdf:li>\n";
  out +=
      "   </rdf:Seq></pdfaSchema:property>\n"
      "  </rdf:li></rdf:Bag></pdfaExtension:schemas>\n"
      " </rdf:Description>\n";
  return out;
}

}  // namespace

std::string XmpDate(int64_t seconds) {
  const auto t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string XmpRdf(const XmpContent& content) {
  const Provenance& p = content.provenance;
  const std::vector<Property> properties = PicviewProperties(p);
  std::string out =
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      " <rdf:Description rdf:about=\"\""
      " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
      " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
      " xmlns:picview=\"" +
      std::string(kPicviewNamespace) + "\"";
  if (content.pdfa != PdfA::None) out += " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";
  out += ">\n";
  Element(out, "dc:format", content.mediaType);
  if (content.title)
    out += "  <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + XmlEscaped(*content.title) +
           "</rdf:li></rdf:Alt></dc:title>\n";
  if (!p.source.name.empty()) Element(out, "dc:source", p.source.name);
  Element(out, "xmp:CreatorTool", std::string(kConverterName) + " " + kConverterVersion);
  if (content.date) {
    Element(out, "xmp:CreateDate", XmpDate(*content.date));
    Element(out, "xmp:ModifyDate", XmpDate(*content.date));
  }
  for (const Property& property : properties)
    if (!property.value.empty())
      Element(out, std::string("picview:") + property.name, property.value);
  if (content.pdfa == PdfA::A1b) {
    Element(out, "pdfaid:part", "1");
    Element(out, "pdfaid:conformance", "B");
  }
  out += " </rdf:Description>\n";
  if (content.pdfa != PdfA::None) out += ExtensionSchema(properties);
  out += "</rdf:RDF>\n";
  return out;
}

std::string XmpPacket(const XmpContent& content) {
  // The packet's header begins with a byte-order mark in UTF-8.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n" +
         XmpRdf(content) + "</x:xmpmeta>\n<?xpacket end=\"r\"?>";
}

}  // namespace picview
