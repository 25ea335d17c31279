#include "modal_script.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace scrivana::workbench::test {

namespace {
constexpr int PollMs = 20;
}

TModalScript::TModalScript(int timeoutMs) : FTimeoutMs(timeoutMs) {
  FTimer.setInterval(PollMs);
  connect(&FTimer, &QTimer::timeout, this, &TModalScript::Poll);
  FTimer.start();
}

TModalScript::~TModalScript() {
  FTimer.stop();
}

void TModalScript::Poll() {
  // An action that waits runs the event loop, and with it this timer.
  if (FInAction)
    return;
  QWidget* modal = QApplication::activeModalWidget();
  // A dialog that was just handled may still be on screen while it closes; once it is gone it
  // may be shown again for a later step.
  if (FLastHandled && (modal != FLastHandled || !FLastHandled->isVisible()))
    FLastHandled = nullptr;
  if (FSteps.empty()) {
    // Any dialog after the last step is one the test did not expect.
    if (modal != nullptr && modal->isVisible() && modal != FLastHandled) {
      QString text;
      if (auto* box = qobject_cast<QMessageBox*>(modal))
        text = QStringLiteral(": ") + box->text();
      FFailures.push_back(std::string("unexpected ") + modal->metaObject()->className() + " \"" +
                          modal->windowTitle().toStdString() + "\"" + text.toStdString());
      FLastHandled = modal;
      QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    }
    return;
  }
  if (modal == nullptr || !modal->isVisible() || modal == FLastHandled) {
    FWaitedMs += PollMs;
    if (FWaitedMs > FTimeoutMs) {
      FFailures.push_back(std::string("no ") + FSteps.front().TypeName + " appeared");
      FSteps.clear();
      if (modal != nullptr)
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    }
    return;
  }
  FWaitedMs = 0;
  TStep step = std::move(FSteps.front());
  FSteps.pop_front();
  if (!modal->inherits(step.TypeName)) {
    FFailures.push_back(std::string("expected ") + step.TypeName + ", got " +
                        modal->metaObject()->className() + " \"" +
                        modal->windowTitle().toStdString() + "\"");
    FSteps.clear();
    QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    return;
  }
  FLastHandled = modal;
  FInAction = true;
  step.Action(modal);
  FInAction = false;
}

namespace {

void DismissCompletion(QWidget* widget) {
  if (auto* edit = qobject_cast<QLineEdit*>(widget);
      edit && edit->completer() && edit->completer()->popup()->isVisible())
    edit->completer()->popup()->hide();
}

} // namespace

void ChooseFile(QFileDialog* dialog, const QString& path) {
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
  if (edit == nullptr || view == nullptr)
    return;
  // The dialog reads folders in the background and completes what is typed as it goes: go to
  // the folder first and wait until it is listed, so the typed name means that folder's file.
  const QFileInfo file(path);
  dialog->setDirectory(file.absolutePath());
  const auto listed = [&] {
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
      if (view->model()->index(row, 0, root).data().toString() == file.fileName())
        return true;
    return false;
  };
  if (dialog->acceptMode() == QFileDialog::AcceptOpen)
    (void)QTest::qWaitFor(listed, 5000);
  edit->clear();
  QTest::keyClicks(edit, file.fileName());
  DismissCompletion(edit);
  QTest::keyClick(edit, Qt::Key_Return);
}

void TypeAndEnter(QWidget* widget, const QString& text) {
  QTest::keyClicks(widget, text);
  // A completer's list may have opened under the text; Enter would go to it, so it goes first,
  // as a person dismisses it before confirming.
  DismissCompletion(widget);
  QTest::keyClick(widget, Qt::Key_Return);
}

} // namespace scrivana::workbench::test
