#pragma once

#include <QByteArray>
#include <optional>

class QWidget;

namespace scrivana::workbench {

// Asks for a PNG or JPEG file and returns its bytes. A file that cannot be read or is not such
// an image is refused with a message box that names it; nothing then, and when cancelled.
std::optional<QByteArray> ChooseImageFile(QWidget* parent);

} // namespace scrivana::workbench
