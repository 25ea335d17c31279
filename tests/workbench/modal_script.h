#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace scrivana::workbench::test {

// Drives the modal dialogs a call opens, one step per dialog in the order they are expected, as
// a person at the screen would. Each step waits for a visible modal widget of its type. A dialog
// that is not the expected one, no dialog within the timeout, or any dialog after the last step
// while the script lives, fails the script and the dialog is rejected, so a test never hangs on
// a modal loop.
class TModalScript : public QObject {
public:
  explicit TModalScript(int timeoutMs = 10000);
  ~TModalScript() override;

  template <class T> TModalScript& Expect(std::function<void(T*)> action) {
    FSteps.push_back({T::staticMetaObject.className(), [action](QWidget* widget) {
                        if (T* typed = qobject_cast<T*>(widget))
                          action(typed);
                      }});
    return *this;
  }

  // Whether every step ran; the failures seen so far, empty when none.
  bool Done() const { return FSteps.empty(); }
  const std::vector<std::string>& Failures() const { return FFailures; }

private:
  struct TStep {
    const char* TypeName;
    std::function<void(QWidget*)> Action;
  };
  void Poll();

  std::deque<TStep> FSteps;
  std::vector<std::string> FFailures;
  QTimer FTimer;
  QPointer<QWidget> FLastHandled;
  int FTimeoutMs;
  int FWaitedMs = 0;
  bool FInAction = false;
};

// Types text into the widget and presses Enter.
void TypeAndEnter(QWidget* widget, const QString& text);
// Types the path into a file dialog's name box, waits until the dialog's accept button takes it
// (the dialog reads folders in the background) and presses Enter.
void ChooseFile(QFileDialog* dialog, const QString& path);

} // namespace scrivana::workbench::test
