#pragma once

#include "platform/xml/xpath.h"

// The names of the XML documents the system reads and writes, in one place. Element and
// attribute names are C strings because pugixml takes them so.
namespace scrivana {

// Form definition documents: <form template="..."><tab><field name type title max
// triggerAlert/></tab></form>. Other elements and attributes are not read; they reach the tablet
// unchanged in the copied file.
namespace formdef {

inline constexpr char ElementForm[] = "form";
inline constexpr char ElementTab[] = "tab";
inline constexpr char ElementField[] = "field";
inline constexpr char AttrName[] = "name";
inline constexpr char AttrType[] = "type";
inline constexpr char AttrTitle[] = "title";
inline constexpr char AttrMax[] = "max";
inline constexpr char AttrTriggerAlert[] = "triggerAlert";
inline constexpr char AttrTemplate[] = "template";

// Values of the type attribute, compared regardless of letter case.
inline constexpr char TypeBoolean[] = "boolean";
inline constexpr char TypeText[] = "text";
inline constexpr char TypeString[] = "string";
inline constexpr char TypeEnum[] = "enum";
inline constexpr char TypeDateTime[] = "datetime";
inline constexpr char TypeDouble[] = "double";
inline constexpr char TypeShort[] = "short";

// A field whose name starts with this (letter case counts) is bound to the patient's details;
// the rest of the name is the property ("Patient.firstName", "Patient.homeAddress.2").
inline constexpr char PatientFieldPrefix[] = "Patient.";
inline constexpr char TriggerAlertOn[] = "true"; // letter case ignored
inline constexpr int DefaultMax = 256;

// Every field, in document order: all fields of the first tab, then of the next...
inline constexpr xml::TXPath FieldsPath = "/form/tab/field";
inline constexpr xml::TXPath PatientFieldsPath = "/form/tab/field[starts-with(@name, 'Patient.')]";

} // namespace formdef

// The per-patient publication document "contents.xml" read by the tablets.
namespace contentsxml {

inline constexpr char FileName[] = "contents.xml";
inline constexpr char ElementContents[] = "contents";
inline constexpr char ElementSection[] = "section";
inline constexpr char AttrType[] = "type";
inline constexpr char AttrFilled[] = "filled";
inline constexpr char ElementDesc[] = "desc";
inline constexpr char AttrId[] = "id";
inline constexpr char ElementForm[] = "form";
inline constexpr char ElementDocToSign[] = "doctosign";
inline constexpr char ElementInitialValues[] = "initial_values";
inline constexpr char ElementSignatures[] = "signatures";
inline constexpr char ElementSignature[] = "signature";
inline constexpr char AttrTitle[] = "title";
inline constexpr char AttrName[] = "name";
inline constexpr char AttrPage[] = "page";
inline constexpr char AttrRequired[] = "required";
inline constexpr char ElementPDFSettings[] = "PDFSettings";
inline constexpr char ElementPlacement[] = "placement";
inline constexpr char AttrTop[] = "top";
inline constexpr char AttrLeft[] = "left";
inline constexpr char AttrWidth[] = "width";
inline constexpr char AttrHeight[] = "height";
inline constexpr char ValueTrue[] = "true";
inline constexpr char ValueFalse[] = "false";

// Section types: the content kind of a form or a document to sign; built-in forms use their id
// in lower case ("fp17").
inline constexpr char SectionTypeForm[] = "form";
inline constexpr char SectionTypeDocToSign[] = "doctosign";
inline constexpr char SectionTypeFp17[] = "fp17";

// Variables of the selections below.
inline constexpr char VarType[] = "type";
inline constexpr char VarId[] = "id";

// The content element of one content, given $type (the section type) and $id (the content id);
// its parent is the content's section.
inline constexpr xml::TXPath FormPath = "/contents/section[@type=$type]/form[@id=$id]";
inline constexpr xml::TXPath DocToSignPath = "/contents/section[@type=$type]/doctosign[@id=$id]";
// The section of a built-in form below the contents element, given $type.
inline constexpr xml::TXPath SectionByTypePath = "section[@type=$type]";

} // namespace contentsxml
} // namespace scrivana
