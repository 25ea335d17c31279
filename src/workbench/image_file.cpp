#include "workbench/image_file.h"

#include "reports/report_template.h"
#include "workbench/element_properties.h"
#include "workbench/workbench_texts.h"

#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>

namespace scrivana::workbench {

// Shows a non-native open dialog for one existing file and reads the file whole. It accepts the
// bytes only when their signature is PNG or JPEG and QImage can also decode them. Otherwise it
// shows a warning naming the path and the reason.
std::optional<QByteArray> ChooseImageFile(QWidget* parent) {
  QFileDialog dialog(parent, QString::fromUtf8(texts::ImageDialogTitle));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(QString::fromUtf8(texts::ImageDialogFilter));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return std::nullopt;
  const QString path = dialog.selectedFiles().constFirst();
  QFile file(path);
  QString problem;
  QByteArray bytes;
  reports::TImageType type{};
  // A read failure and a bad image both set problem, so one warning path serves both, and an empty
  // problem means the bytes are good.
  if (!file.open(QIODevice::ReadOnly))
    problem = file.errorString();
  else if (bytes = file.readAll();
           !DetectImageType(bytes, type) || QImage::fromData(bytes).isNull())
    problem = QStringLiteral("it is not a PNG or JPEG image");
  if (problem.isEmpty())
    return bytes;
  QMessageBox::warning(parent, QString::fromUtf8(texts::MainCaption),
                       QString::fromUtf8(texts::ImageUnreadable).arg(path, problem));
  return std::nullopt;
}

} // namespace scrivana::workbench
