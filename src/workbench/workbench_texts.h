#pragma once

// The workbench's own texts, as the people who use it see them.
namespace scrivana::workbench::texts {

inline constexpr char MainCaption[] = "Template Desginer";
// The caption after a file is chosen: MainCaption, this, then the file's full path.
inline constexpr char CaptionSeparator[] = " - ";
inline constexpr int ClientWidth = 869;
inline constexpr int ClientHeight = 661;

inline constexpr char OpenDialogTitle[] = "Select a form definiiton file";
inline constexpr char OpenDialogFilter[] = "XML Form definition (*.xml)";

// %1 the definition's full path.
inline constexpr char DefinitionWithoutFields[] =
    "The form definition %1 has no fields: a form definition lists its fields as "
    "<field> elements of <tab> elements under <form>.";

inline constexpr char ImageDialogTitle[] = "Select an image file";
inline constexpr char ImageDialogFilter[] = "Images (*.png *.jpg *.jpeg)";
// %1 the file's path, %2 why.
inline constexpr char ImageUnreadable[] = "The image file %1 cannot be used: %2.";
// %1 the property, %2 what the template reader says of the value.
inline constexpr char ValueRefused[] = "This %1 cannot be saved in a template: %2";

inline constexpr char TemplateFilter[] = "Report template (*.rtm)";
inline constexpr char PdfFilter[] = "PDF document (*.pdf)";
inline constexpr char SaveTemplateTitle[] = "Save the report template";
inline constexpr char OpenTemplateTitle[] = "Open a report template";
inline constexpr char ExportPdfTitle[] = "Export the preview as PDF";
inline constexpr char PreviewTitle[] = "Preview";
inline constexpr char SaveChangesQuestion[] = "The report template has changed. Save the changes?";
// %1 the file, %2 why.
inline constexpr char TemplateNotSaved[] = "The report template could not be saved to %1: %2";
inline constexpr char PdfNotWritten[] = "The PDF could not be written to %1: %2";
// %1 what the template reader says, naming the file, line and element.
inline constexpr char TemplateNotOpened[] = "The report template could not be opened: %1";
inline constexpr char PreviewFailed[] = "The preview could not be drawn: %1";

} // namespace scrivana::workbench::texts
