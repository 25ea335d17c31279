#pragma once

#include "reports/report_template.h"

#include <QColor>
#include <QFont>

class QPainter;

namespace scrivana::workbench {

QColor ToQColor(const reports::TColour& colour);
reports::TColour FromQColor(const QColor& colour);
// The font at its size in points; the painter's device decides the pixels.
QFont ToQFont(const reports::TFont& font);

// The text a data-bound element shows on the canvas: its field's name, or its kind while it has
// none.
QString CanvasText(const reports::TReportElement& element);

// Draws the element into its box at (0, 0) of the painter's coordinates, which are millimetres.
// This is the designer's likeness of the element; the preview shows what the report engine
// prints.
void PaintElement(QPainter& painter, const reports::TReportElement& element);

} // namespace scrivana::workbench
