#pragma once

#include "reports/report_template.h"

#include <string>

// A printed PDF form of our own and the coordinates file that fills it, made from one report
// template (".rtm"): the template printed without data is the base PDF, and its data-bound
// elements become the fields of the coordinates file. The elements bind to the pipeline
// "FormData" by the member names of the values document (the JSON form of the form's data):
//   dbText, dbMemo       a text field with its box ("boundingbox" w and h)
//   dbText displayFormat "Y1".."D2"
//                        one digit of a date ("datepart" widget); its box is erased to white
//                        first, so the shading of an empty cell does not show behind the digit
//                        (erase only shapes: text painted over stays readable to extractors)
//   dbText other displayFormat
//                        a number ("float" widget): its value, nothing for 0 when blankWhenZero
//   dbCheckBox           an "X" centred in the box when the value equals booleanTrue ("true" and
//                        "false" match booleans, a whole number matches that number)
//   shape named "signature:<field>"
//                        the place of a signature stamp: an entry named <field> whose "x", "y"
//                        and "boundingbox" (whole millimetres, inside the shape) the signer reads;
//                        its widget kind "signature" draws nothing
// Field positions are written 1 mm up and left of the element, since the filler stamps its
// overlay at (1 mm, 1 mm); signature entries are not moved (the signer places stamps as given).
namespace scrivana {

struct TBlankForm {
  std::string Pdf;         // the base PDF
  std::string Coordinates; // the coordinates file, one field a line
};

TBlankForm MakeBlankForm(const reports::TReportTemplate& layout);

} // namespace scrivana
