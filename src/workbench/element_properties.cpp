/*
 * Builds the two tables the property editor works from: one row per element property and one per
 * page or band property. Each row holds a label, an editor kind, an optional schema attribute, a
 * predicate saying whether the row applies, a getter into a QVariant and a setter from one. The
 * lambdas reach into the element's variant body through helpers that return a pointer to a shared
 * part (text format, data binding, mark colour or stroke width), or null when the kind lacks that
 * part. Each table is built on first use and then shared. DetectImageType also serves the image
 * setter, which accepts only PNG or JPEG bytes.
 */
#include "workbench/element_properties.h"

#include "workbench/element_painter.h"

#include <QColor>
#include <type_traits>

namespace scrivana::workbench {

using namespace reports;

namespace {

// Short converters between the std::string fields and the QString or QVariant the editor uses; the
// text passes through as UTF-8.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}
std::string S(const QVariant& value) {
  return value.toString().toStdString();
}

// The text format of the kinds that have one.
const TTextFormat* FormatOf(const TReportElement& element) {
  // Labels, DB texts, DB memos and rich texts carry a Format member; every other kind yields null,
  // which the rows' predicates test before their getters dereference it.
  return std::visit(
      [](const auto& body) -> const TTextFormat* {
        using B = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<B, TLabel> || std::is_same_v<B, TDbText> ||
                      std::is_same_v<B, TDbMemo> || std::is_same_v<B, TRichText>)
          return &body.Format;
        else
          return nullptr;
      },
      element.Body);
}
TTextFormat* FormatOf(TReportElement& element) {
  // The non-const overload reuses the const lookup and casts const away. The pointer still refers
  // into the caller's mutable element, so writing through it is permitted.
  return const_cast<TTextFormat*>(FormatOf(static_cast<const TReportElement&>(element)));
}

const TDataBinding* BindingOf(const TReportElement& element) {
  return std::visit(
      [](const auto& body) -> const TDataBinding* {
        using B = std::decay_t<decltype(body)>;
        // Only the three data-bound kinds carry a binding; labels, shapes and the rest return
        // null.
        if constexpr (std::is_same_v<B, TDbText> || std::is_same_v<B, TDbMemo> ||
                      std::is_same_v<B, TDbCheckBox>)
          return &body.Binding;
        else
          return nullptr;
      },
      element.Body);
}
TDataBinding* BindingOf(TReportElement& element) {
  return const_cast<TDataBinding*>(BindingOf(static_cast<const TReportElement&>(element)));
}

// The mark colour and stroke of the check boxes, the stroke of a shape.
const TColour* MarkColourOf(const TReportElement& element) {
  // Only the two check box kinds have a mark colour. A shape's stroke colour is optional and
  // belongs to the separate Stroke row.
  if (const auto* box = std::get_if<TDbCheckBox>(&element.Body))
    return &box->Colour;
  if (const auto* box = std::get_if<TCheckBox>(&element.Body))
    return &box->Colour;
  return nullptr;
}
// Both check box kinds and shapes share a stroke width, so one "Stroke width" row serves all
// three.
const double* StrokeWidthOf(const TReportElement& element) {
  if (const auto* box = std::get_if<TDbCheckBox>(&element.Body))
    return &box->StrokeWidth;
  if (const auto* box = std::get_if<TCheckBox>(&element.Body))
    return &box->StrokeWidth;
  if (const auto* shape = std::get_if<TShape>(&element.Body))
    return &shape->StrokeWidth;
  return nullptr;
}
// Gives back the same pointer without const so setters can write through the const lookups above.
// Setters only apply it to elements they were handed as mutable.
template <class P> P* Mutable(const P* pointer) {
  return const_cast<P*>(pointer);
}

// The element schema returns a reference, so this pointer is never null. PageAttribute passes on
// FindAttribute's result unchanged.
const TAttributeSchema* ElementAttribute(std::string_view name) {
  return &TReportTemplateSchema::ElementAttribute(name);
}
const TAttributeSchema* PageAttribute(std::string_view name) {
  return TReportTemplateSchema::FindAttribute(TReportTemplateSchema::Page(), name);
}

// Serves directly as the predicate of rows that belong to a single kind.
template <class B> bool Is(const TReportElement& element) {
  return std::holds_alternative<B>(element.Body);
}

// One row per box coordinate, chosen through a pointer to a TBounds member. Every element has
// bounds, so these rows always apply; the width row edits W, for example.
TElementProperty BoundsProperty(const char* name, TEditorKind editor, double TBounds::*member,
                                std::string_view attribute) {
  return {name,
          editor,
          ElementAttribute(attribute),
          [](const TReportElement&) { return true; },
          [member](const TReportElement& e) { return QVariant(e.Bounds.*member); },
          [member](TReportElement& e, const QVariant& v) { e.Bounds.*member = v.toDouble(); }};
}

// Bold, Italic and Underline rows apply to any kind with a text format and carry no schema
// attribute. The setter checks for the format again rather than trusting the predicate.
TElementProperty FontFlag(const char* name, bool TFont::*member) {
  return {name,
          TEditorKind::Flag,
          nullptr,
          [](const TReportElement& e) { return FormatOf(e) != nullptr; },
          [member](const TReportElement& e) { return QVariant(FormatOf(e)->Font.*member); },
          [member](TReportElement& e, const QVariant& v) {
            if (TTextFormat* format = FormatOf(e))
              format->Font.*member = v.toBool();
          }};
}

// Rows are pushed in display order. Each getter assumes its predicate holds; several use std::get,
// which throws on the wrong kind. Each setter checks the kind again and silently ignores an
// element that lacks the member.
std::vector<TElementProperty> MakeElementProperties() {
  std::vector<TElementProperty> list;
  list.push_back({"Name", TEditorKind::Text, nullptr, [](const TReportElement&) { return true; },
                  [](const TReportElement& e) { return QVariant(Q(e.Name)); },
                  [](TReportElement& e, const QVariant& v) { e.Name = S(v); }});
  list.push_back(BoundsProperty("X", TEditorKind::Position, &TBounds::X, "x"));
  list.push_back(BoundsProperty("Y", TEditorKind::Position, &TBounds::Y, "y"));
  list.push_back(BoundsProperty("Width", TEditorKind::Length, &TBounds::W, "w"));
  list.push_back(BoundsProperty("Height", TEditorKind::Length, &TBounds::H, "h"));
  list.push_back(
      {"Text", TEditorKind::MultiLineText, nullptr, Is<TLabel>,
       [](const TReportElement& e) { return QVariant(Q(std::get<TLabel>(e.Body).Text)); },
       [](TReportElement& e, const QVariant& v) {
         if (auto* label = std::get_if<TLabel>(&e.Body))
           label->Text = S(v);
       }});
  list.push_back(
      {"Rich text", TEditorKind::MultiLineText, nullptr, Is<TRichText>,
       [](const TReportElement& e) { return QVariant(Q(std::get<TRichText>(e.Body).Html)); },
       [](TReportElement& e, const QVariant& v) {
         if (auto* rich = std::get_if<TRichText>(&e.Body))
           rich->Html = S(v);
       }});
  // Pipeline and Field apply to every bound kind and edit the shared binding, whichever body type
  // holds it.
  list.push_back({"Pipeline", TEditorKind::Pipeline, nullptr,
                  [](const TReportElement& e) { return BindingOf(e) != nullptr; },
                  [](const TReportElement& e) { return QVariant(Q(BindingOf(e)->Pipeline)); },
                  [](TReportElement& e, const QVariant& v) {
                    if (TDataBinding* binding = BindingOf(e))
                      binding->Pipeline = S(v);
                  }});
  list.push_back({"Field", TEditorKind::Field, nullptr,
                  [](const TReportElement& e) { return BindingOf(e) != nullptr; },
                  [](const TReportElement& e) { return QVariant(Q(BindingOf(e)->Field)); },
                  [](TReportElement& e, const QVariant& v) {
                    if (TDataBinding* binding = BindingOf(e))
                      binding->Field = S(v);
                  }});
  list.push_back(
      {"Display format", TEditorKind::Text, nullptr, Is<TDbText>,
       [](const TReportElement& e) { return QVariant(Q(std::get<TDbText>(e.Body).DisplayFormat)); },
       [](TReportElement& e, const QVariant& v) {
         if (auto* text = std::get_if<TDbText>(&e.Body))
           text->DisplayFormat = S(v);
       }});
  list.push_back(
      {"Blank when zero", TEditorKind::Flag, nullptr, Is<TDbText>,
       [](const TReportElement& e) { return QVariant(std::get<TDbText>(e.Body).BlankWhenZero); },
       [](TReportElement& e, const QVariant& v) {
         if (auto* text = std::get_if<TDbText>(&e.Body))
           text->BlankWhenZero = v.toBool();
       }});
  list.push_back({"Boolean true", TEditorKind::Text, nullptr, Is<TDbCheckBox>,
                  [](const TReportElement& e) {
                    return QVariant(Q(std::get<TDbCheckBox>(e.Body).BooleanTrue));
                  },
                  [](TReportElement& e, const QVariant& v) {
                    if (auto* box = std::get_if<TDbCheckBox>(&e.Body))
                      box->BooleanTrue = S(v);
                  }});
  list.push_back(
      {"Checked", TEditorKind::Flag, nullptr, Is<TCheckBox>,
       [](const TReportElement& e) { return QVariant(std::get<TCheckBox>(e.Body).Checked); },
       [](TReportElement& e, const QVariant& v) {
         if (auto* box = std::get_if<TCheckBox>(&e.Body))
           box->Checked = v.toBool();
       }});
  // The two check box kinds are separate types with the same Frame field. The getter tries the
  // bound kind first and falls back to the plain one, which the predicate guarantees is present.
  list.push_back({"Frame", TEditorKind::Flag, nullptr,
                  [](const TReportElement& e) { return Is<TDbCheckBox>(e) || Is<TCheckBox>(e); },
                  [](const TReportElement& e) {
                    const auto* bound = std::get_if<TDbCheckBox>(&e.Body);
                    return QVariant(bound ? bound->Frame : std::get<TCheckBox>(e.Body).Frame);
                  },
                  [](TReportElement& e, const QVariant& v) {
                    if (auto* bound = std::get_if<TDbCheckBox>(&e.Body))
                      bound->Frame = v.toBool();
                    else if (auto* box = std::get_if<TCheckBox>(&e.Body))
                      box->Frame = v.toBool();
                  }});
  list.push_back({"Font", TEditorKind::FontFamily, nullptr,
                  [](const TReportElement& e) { return FormatOf(e) != nullptr; },
                  [](const TReportElement& e) { return QVariant(Q(FormatOf(e)->Font.Family)); },
                  [](TReportElement& e, const QVariant& v) {
                    if (TTextFormat* format = FormatOf(e))
                      format->Font.Family = S(v);
                  }});
  // Font size is the only font row tied to an element schema attribute; the family and style rows
  // carry none.
  list.push_back({"Font size", TEditorKind::FontSize, ElementAttribute("size"),
                  [](const TReportElement& e) { return FormatOf(e) != nullptr; },
                  [](const TReportElement& e) { return QVariant(FormatOf(e)->Font.Size); },
                  [](TReportElement& e, const QVariant& v) {
                    if (TTextFormat* format = FormatOf(e))
                      format->Font.Size = v.toDouble();
                  }});
  list.push_back(FontFlag("Bold", &TFont::Bold));
  list.push_back(FontFlag("Italic", &TFont::Italic));
  list.push_back(FontFlag("Underline", &TFont::Underline));
  // Colour is the text colour for formatted kinds and the mark colour for check boxes. No kind has
  // both, and the format is tried first.
  list.push_back(
      {"Colour", TEditorKind::Colour, nullptr,
       [](const TReportElement& e) { return FormatOf(e) != nullptr || MarkColourOf(e) != nullptr; },
       [](const TReportElement& e) {
         const TTextFormat* format = FormatOf(e);
         return QVariant(ToQColor(format ? format->Colour : *MarkColourOf(e)));
       },
       [](TReportElement& e, const QVariant& v) {
         const TColour colour = FromQColor(v.value<QColor>());
         if (TTextFormat* format = FormatOf(e))
           format->Colour = colour;
         else if (const TColour* mark = MarkColourOf(e))
           *Mutable(mark) = colour;
       }});
  list.push_back(
      {"Alignment", TEditorKind::Choice, ElementAttribute("align"),
       [](const TReportElement& e) { return FormatOf(e) != nullptr; },
       [](const TReportElement& e) { return QVariant(static_cast<int>(FormatOf(e)->Alignment)); },
       [](TReportElement& e, const QVariant& v) {
         // The index is clamped to 0..2 before the cast, so a value of 5 becomes 2 rather than a
         // value outside the enum.
         if (TTextFormat* format = FormatOf(e))
           format->Alignment = static_cast<TAlignment>(std::clamp(v.toInt(), 0, 2));
       }});
  // Rich text has a format but no word-wrap row; both the predicate and the setter exclude it.
  list.push_back(
      {"Word wrap", TEditorKind::Flag, nullptr,
       [](const TReportElement& e) { return FormatOf(e) != nullptr && !Is<TRichText>(e); },
       [](const TReportElement& e) { return QVariant(FormatOf(e)->WordWrap); },
       [](TReportElement& e, const QVariant& v) {
         if (TTextFormat* format = FormatOf(e); format && !Is<TRichText>(e))
           format->WordWrap = v.toBool();
       }});
  list.push_back({"Shape", TEditorKind::Choice, ElementAttribute("kind"), Is<TShape>,
                  [](const TReportElement& e) {
                    return QVariant(static_cast<int>(std::get<TShape>(e.Body).Kind));
                  },
                  [](TReportElement& e, const QVariant& v) {
                    // Clamped to 0..3 before the cast, the same way as alignment.
                    if (auto* shape = std::get_if<TShape>(&e.Body))
                      shape->Kind = static_cast<TShapeKind>(std::clamp(v.toInt(), 0, 3));
                  }});
  // An unset optional colour is shown as an invalid QColor, and an invalid QColor from the editor
  // clears it; this is how the OptionalColour editor says "none".
  const auto optionalColour = [](const std::optional<TColour>& colour) {
    return colour ? QVariant(ToQColor(*colour)) : QVariant(QColor());
  };
  const auto setOptional = [](std::optional<TColour>& colour, const QVariant& v) {
    const QColor value = v.value<QColor>();
    colour = value.isValid() ? std::optional<TColour>(FromQColor(value)) : std::nullopt;
  };
  // Fill and Stroke apply to shapes only; check boxes expose their colour through the Colour row.
  list.push_back(
      {"Fill", TEditorKind::OptionalColour, nullptr, Is<TShape>,
       [=](const TReportElement& e) { return optionalColour(std::get<TShape>(e.Body).Fill); },
       [=](TReportElement& e, const QVariant& v) {
         if (auto* shape = std::get_if<TShape>(&e.Body))
           setOptional(shape->Fill, v);
       }});
  list.push_back(
      {"Stroke", TEditorKind::OptionalColour, nullptr, Is<TShape>,
       [=](const TReportElement& e) { return optionalColour(std::get<TShape>(e.Body).Stroke); },
       [=](TReportElement& e, const QVariant& v) {
         if (auto* shape = std::get_if<TShape>(&e.Body))
           setOptional(shape->Stroke, v);
       }});
  list.push_back({"Stroke width", TEditorKind::Length, ElementAttribute("strokeWidth"),
                  [](const TReportElement& e) { return StrokeWidthOf(e) != nullptr; },
                  [](const TReportElement& e) { return QVariant(*StrokeWidthOf(e)); },
                  [](TReportElement& e, const QVariant& v) {
                    if (const double* width = StrokeWidthOf(e))
                      *Mutable(width) = v.toDouble();
                  }});
  list.push_back({"Corner radius", TEditorKind::Length, ElementAttribute("radius"),
                  [](const TReportElement& e) {
                    // Only rounded rectangles show a radius. Switching Shape to another kind hides
                    // the row but keeps the stored radius.
                    const auto* shape = std::get_if<TShape>(&e.Body);
                    return shape != nullptr && shape->Kind == TShapeKind::RoundRect;
                  },
                  [](const TReportElement& e) { return QVariant(std::get<TShape>(e.Body).Radius); },
                  [](TReportElement& e, const QVariant& v) {
                    if (auto* shape = std::get_if<TShape>(&e.Body))
                      shape->Radius = v.toDouble();
                  }});
  list.push_back({"Image file", TEditorKind::ImageFile, nullptr, Is<TImage>,
                  [](const TReportElement& e) {
                    // The getter returns the raw stored bytes, not a file name.
                    const std::string& data = std::get<TImage>(e.Body).Data;
                    return QVariant(QByteArray(data.data(), static_cast<qsizetype>(data.size())));
                  },
                  [](TReportElement& e, const QVariant& v) {
                    auto* image = std::get_if<TImage>(&e.Body);
                    const QByteArray bytes = v.toByteArray();
                    // The type is detected from the bytes, and type and data are stored together
                    // only for PNG or JPEG; any other bytes leave the image unchanged.
                    if (image != nullptr && DetectImageType(bytes, image->Type))
                      image->Data.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
                  }});
  list.push_back(
      {"Keep aspect ratio", TEditorKind::Flag, nullptr, Is<TImage>,
       [](const TReportElement& e) { return QVariant(std::get<TImage>(e.Body).KeepAspectRatio); },
       [](TReportElement& e, const QVariant& v) {
         if (auto* image = std::get_if<TImage>(&e.Body))
           image->KeepAspectRatio = v.toBool();
       }});
  return list;
}

// Builds a page length row from a pointer to a TPageSetup member. Rows marked customOnly (paper
// width and height) apply only while the paper is Custom; margins always apply.
TPageProperty PageLength(const char* name, double TPageSetup::*member, std::string_view attribute,
                         bool customOnly = false) {
  return {name,
          TEditorKind::Length,
          PageAttribute(attribute),
          [customOnly](const TReportTemplate& t) {
            return !customOnly || t.Page.Size == TPaperSize::Custom;
          },
          [member](const TReportTemplate& t) { return QVariant(t.Page.*member); },
          [member](TReportTemplate& t, const QVariant& v) { t.Page.*member = v.toDouble(); }};
}

// Header, detail and footer rows share the band schema's height attribute and pick their band
// through a pointer to a template member.
TPageProperty BandHeight(const char* name, TReportBand TReportTemplate::*band) {
  return {name,
          TEditorKind::Length,
          TReportTemplateSchema::FindAttribute(TReportTemplateSchema::Band(), "height"),
          [](const TReportTemplate&) { return true; },
          [band](const TReportTemplate& t) { return QVariant((t.*band).Height); },
          [band](TReportTemplate& t, const QVariant& v) { (t.*band).Height = v.toDouble(); }};
}

std::vector<TPageProperty> MakePageProperties() {
  std::vector<TPageProperty> list;
  list.push_back({"Paper", TEditorKind::Choice, PageAttribute("size"),
                  [](const TReportTemplate&) { return true; },
                  [](const TReportTemplate& t) { return QVariant(static_cast<int>(t.Page.Size)); },
                  [](TReportTemplate& t, const QVariant& v) {
                    // Clamped to 0..5 before the cast, so the stored size is always one of the
                    // first six enum values.
                    t.Page.Size = static_cast<TPaperSize>(std::clamp(v.toInt(), 0, 5));
                    // A custom paper starts as the one it replaces.
                    if (t.Page.Size == TPaperSize::Custom && t.Page.CustomWidth <= 0) {
                      // The sizes come from a default-constructed TPageSetup and are copied only
                      // when no custom width is set yet, so a custom size entered earlier survives
                      // switching paper back and forth.
                      TPageSetup a4;
                      t.Page.CustomWidth = a4.PageWidth();
                      t.Page.CustomHeight = a4.PageHeight();
                    }
                  }});
  list.push_back(PageLength("Paper width", &TPageSetup::CustomWidth, "width", true));
  list.push_back(PageLength("Paper height", &TPageSetup::CustomHeight, "height", true));
  list.push_back(
      {"Orientation", TEditorKind::Choice, PageAttribute("orientation"),
       [](const TReportTemplate&) { return true; },
       [](const TReportTemplate& t) { return QVariant(static_cast<int>(t.Page.Orientation)); },
       [](TReportTemplate& t, const QVariant& v) {
         // Any value other than 1 means portrait, so a stray index can only produce one of the two
         // orientations.
         t.Page.Orientation = v.toInt() == 1 ? TOrientation::Landscape : TOrientation::Portrait;
       }});
  list.push_back(PageLength("Left margin", &TPageSetup::MarginLeft, "marginLeft"));
  list.push_back(PageLength("Top margin", &TPageSetup::MarginTop, "marginTop"));
  list.push_back(PageLength("Right margin", &TPageSetup::MarginRight, "marginRight"));
  list.push_back(PageLength("Bottom margin", &TPageSetup::MarginBottom, "marginBottom"));
  list.push_back(BandHeight("Header height", &TReportTemplate::Header));
  list.push_back(BandHeight("Detail height", &TReportTemplate::Detail));
  list.push_back(BandHeight("Footer height", &TReportTemplate::Footer));
  return list;
}

} // namespace

const std::vector<TElementProperty>& ElementProperties() {
  // A function-local static: the table is built on the first call and the same vector is returned
  // afterwards, so callers may keep references and indices into it.
  static const std::vector<TElementProperty> list = MakeElementProperties();
  return list;
}

const std::vector<TPageProperty>& PageProperties() {
  static const std::vector<TPageProperty> list = MakePageProperties();
  return list;
}

bool DetectImageType(const QByteArray& bytes, TImageType& type) {
  // Only the leading signature bytes are checked: the 8-byte PNG signature or the 3-byte JPEG
  // start. Anything else, including empty input, returns false and leaves type untouched.
  if (bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) {
    type = TImageType::Png;
    return true;
  }
  if (bytes.startsWith(QByteArray("\xff\xd8\xff", 3))) {
    type = TImageType::Jpeg;
    return true;
  }
  return false;
}

} // namespace scrivana::workbench
