#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <ostream>

// GoogleTest prints Qt values as text in failure messages. Found by argument-dependent lookup,
// so they live in Qt's namespace (the global one).
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << '{' << list.join(QStringLiteral(", ")).toStdString() << '}';
}
inline void PrintTo(const QPointF& point, std::ostream* out) {
  *out << '(' << point.x() << ", " << point.y() << ')';
}
inline void PrintTo(const QRectF& rect, std::ostream* out) {
  *out << '(' << rect.x() << ", " << rect.y() << ' ' << rect.width() << 'x' << rect.height() << ')';
}
