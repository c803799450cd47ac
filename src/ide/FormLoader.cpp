// Form files to components and back.
#include "ide/FormLoader.h"

#include <cstring>

#include "rtl/Strings.h"

namespace lorq {

namespace {

// Turns the bytes of a form file into a component tree and back, with TFormObject as the step
// between. ReadFormFile recognizes the layout from the first bytes and records it in TFormFile,
// from which WriteFormFile produces the same layout again. LoadForm hands the tree to Loader,
// which creates all components and sets their properties before it ends the loading state;
// SaveForm walks live components to rebuild a tree. FindFormAncestor searches source text for the
// ancestor class name, the kind of name LoadForm accepts for a form class that is not registered.
std::string Utf16LeToUtf8(const uint8_t* p, size_t n) {
  if (n % 2) throw EFormFileError(u"UTF-16 form text has an odd number of bytes");
  String s(n / 2, u'\0');
  // The low byte comes first: E9 00 gives 0x00E9. Assembling the units by hand does not depend on
  // the byte order of the machine.
  for (size_t i = 0; i < n / 2; ++i)
    s[i] = static_cast<Char>(p[2 * i] | (p[2 * i + 1] << 8));
  return StringToUtf8(s);
}

class Loader {
public:
  Loader(std::string ancestor, bool designing)
      : FAncestor(std::move(ancestor)), FDesigning(designing) {}

  std::unique_ptr<TComponent> Root(const TFormObject& tree) {
    // An empty ancestor means TForm here, so an unknown root class can always be registered.
    const TClassInfo& cls = ClassOf(tree, FAncestor.empty() ? "TForm" : FAncestor);
    std::unique_ptr<TComponent> root = NewComponent(cls);
    root->SetName(tree.Name);
    Apply(*root, tree);
    for (const auto& child : tree.Children)
      Child(child, *root, *root);
    Finish(*root);
    return root;
  }

private:
  // A class missing from the registry is registered under the given ancestor, which changes the
  // shared registry. With no ancestor it is an error; Child allows the registration only for
  // inline frames.
  const TClassInfo& ClassOf(const TFormObject& o, const std::string& ancestor) {
    if (const TClassInfo* c = GetClass(o.ClassName)) return *c;
    if (ancestor.empty()) return FindClass(o.ClassName); // raises the not-found error
    return TClassRegistry::Instance().Register(o.ClassName, ancestor, {});
  }

  void Apply(TComponent& c, const TFormObject& o) {
    // The states must be set before the first property is, and they stay on until Finish has the
    // complete tree.
    c.SetState(csLoading | csReading, true);
    if (FDesigning) c.SetState(csDesigning, true);
    if (o.Flags & ffInherited) c.SetState(csAncestor, true);
    if (o.Flags & ffInline) c.SetState(csInline, true);
    if (o.Flags & ffChildPos) c.ChildPos = o.ChildPos;
    for (const auto& p : o.Properties) {
      // Only the part before the first dot is a property of this class: for "Font.Size" the check
      // looks up "Font", while SetPropValue gets the full path.
      std::string_view head = std::string_view(p.Name).substr(0, p.Name.find('.'));
      if (!c.ClassInfo().FindProperty(head))
        throw EReadError(Format(u"Error reading %s.%s: Property %s does not exist", o.Name, p.Name,
                                std::string(head)));
      c.SetPropValue(p.Name, p.Value);
    }
  }

  // Components inside an inline frame belong to the frame, all others to the root.
  void Child(const TFormObject& o, TComponent& parent, TComponent& scope) {
    const TClassInfo& cls = ClassOf(o, (o.Flags & ffInline) ? "TFrame" : "");
    TComponent* c = CreateComponent(cls, &scope);
    c->SetName(o.Name);
    // Two relations are kept apart: for a button on a panel the stream parent is the panel, but
    // the component is created in the scope of the form.
    c->SetStreamParent(&parent);
    Apply(*c, o);
    TComponent& inner = (o.Flags & ffInline) ? *c : scope;
    for (const auto& child : o.Children)
      Child(child, *c, inner);
  }

  // Runs after the whole tree exists, so Loaded can rely on the other components. Owned components
  // finish before the one that holds them.
  static void Finish(TComponent& c) {
    for (int i = 0; i < c.ComponentCount(); ++i)
      Finish(*c.Components(i));
    c.SetState(csLoading | csReading, false);
    c.Loaded();
  }

  std::string FAncestor;
  bool FDesigning;
};

void Save(const TComponent& c, const TComponent& scope, TFormObject& out) {
  for (const auto& p : c.StreamedProperties())
    out.Properties.push_back(p);
  // An inline frame holds its own components, so the search moves into it. For other components
  // the list stays that of scope, filtered by stream parent.
  const TComponent& inner = (&c != &scope && c.HasState(csInline)) ? c : scope;
  // A component without a stream parent is written directly under the owner of the list, which
  // keeps it from being lost.
  bool top = &c == &inner;
  for (int i = 0; i < inner.ComponentCount(); ++i) {
    const TComponent* child = inner.Components(i);
    if (child->StreamParent() == &c || (top && child->StreamParent() == nullptr)) {
      TFormObject o = child->StreamHeader();
      Save(*child, inner, o);
      out.Children.push_back(std::move(o));
    }
  }
}

} // namespace

TFormFile ReadFormFile(const TBytes& data) {
  TFormFile f;
  // The signatures are tested before the text layouts, since plain text is the fallback for
  // whatever matches nothing else.
  if (HasFormResourceHeader(data)) {
    TFormResource res = ReadFormResource(data);
    f.Format = TFormFileFormat::fffResource;
    f.ResourceName = std::move(res.Name);
    f.ResourceFlags = res.Flags;
    f.Tree = ReadBinaryForm(res.Form);
  } else if (data.size() >= 4 && std::memcmp(data.data(), "TPF0", 4) == 0) {
    f.Format = TFormFileFormat::fffBinary;
    f.Tree = ReadBinaryForm(data);
  } else if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    f.Format = TFormFileFormat::fffTextUtf16;
    // The temporary string lives until the end of this statement, long enough for the reader that
    // only views it.
    f.Tree = ReadFormText(Utf16LeToUtf8(data.data() + 2, data.size() - 2));
  } else if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    f.Format = TFormFileFormat::fffTextUtf8;
    f.Tree = ReadFormText(
        std::string_view(reinterpret_cast<const char*>(data.data()) + 3, data.size() - 3));
  } else {
    f.Format = TFormFileFormat::fffText;
    f.Tree =
        ReadFormText(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  return f;
}

TBytes WriteFormFile(const TFormFile& f) {
  switch (f.Format) {
  case TFormFileFormat::fffBinary:
    return WriteBinaryForm(f.Tree);
  case TFormFileFormat::fffResource:
    return WriteFormResource({f.ResourceName, f.ResourceFlags, WriteBinaryForm(f.Tree)});
  case TFormFileFormat::fffTextUtf16: {
    String s = Utf8ToString(WriteFormText(f.Tree));
    TBytes out{0xFF, 0xFE};
    for (Char c : s) {
      // The cast keeps the low byte, which goes first to match the FF FE mark.
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
  }
  case TFormFileFormat::fffTextUtf8: {
    std::string t = WriteFormText(f.Tree);
    TBytes out{0xEF, 0xBB, 0xBF};
    out.insert(out.end(), t.begin(), t.end());
    return out;
  }
  default: {
    std::string t = WriteFormText(f.Tree);
    return TBytes(t.begin(), t.end());
  }
  }
}

std::unique_ptr<TComponent> LoadForm(const TFormObject& tree, const std::string& ancestorClass,
                                     bool designing) {
  return Loader(ancestorClass, designing).Root(tree);
}

TFormObject SaveForm(const TComponent& root) {
  TFormObject o = root.StreamHeader();
  // The root has no siblings to be ordered among, so it is written without a position.
  o.ChildPos = 0;
  o.Flags &= ~ffChildPos;
  Save(root, root, o);
  return o;
}

std::string FindFormAncestor(std::string_view text, std::string_view formClass) {
  // Looks for: <formClass> <blanks> = <blanks> class <blanks> ( <ancestor> )
  auto blank = [&](size_t& i) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
      ++i;
  };
  auto identChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (size_t at = 0; at + formClass.size() <= text.size(); ++at) {
    if (!SameName(text.substr(at, formClass.size()), formClass)) continue;
    // Keeps "TForm1" from matching the tail of "MyTForm1".
    if (at > 0 && identChar(text[at - 1])) continue;
    size_t i = at + formClass.size();
    blank(i);
    // This also rules out longer names: after "TForm1" in "TForm10 = class(TForm)" comes "0", not
    // "=".
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    blank(i);
    if (i + 5 > text.size() || !SameName(text.substr(i, 5), "class")) continue;
    i += 5;
    blank(i);
    // A forward declaration such as "TForm1 = class;" has no parenthesis, so the search goes on to
    // the full one.
    if (i >= text.size() || text[i] != '(') continue;
    ++i;
    blank(i);
    size_t b = i;
    // Dots are taken in, so a qualified ancestor like "Forms.TForm" is returned whole.
    while (i < text.size() && (identChar(text[i]) || text[i] == '.'))
      ++i;
    if (i > b) return std::string(text.substr(b, i - b));
  }
  return {};
}

} // namespace lorq
