#pragma once

#include "reports/report_template.h"

#include <QColor>
#include <QString>

class QPainter;

namespace scrivana::workbench {

QColor ToQColor(const reports::TColour& colour);
reports::TColour FromQColor(const QColor& colour);

// The text a data-bound element shows on the canvas: its field's name, or its kind while it has
// none.
QString CanvasText(const reports::TReportElement& element);

// Draws the element into its box at (0, 0) of the painter's coordinates, which are millimetres,
// through the report engine at the device's resolution: the canvas breaks and cuts lines where
// the PDF does. A data-bound element shows CanvasText in its format; a bound check box shows its
// mark. The painter's transform may scale and move, not turn.
void PaintElement(QPainter& painter, const reports::TReportElement& element);

} // namespace scrivana::workbench
