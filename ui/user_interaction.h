// The program's contact with the user outside its own windows: message boxes, the file dialogs and
// the start of an external program. The program runs on real Qt dialogs (qt_user_interaction.h);
// tests put a script in their place that gives answers and records what was shown.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace orvel {

// The one filter entry of a file dialog, such as "input soil data files" with the mask "*.dat".
struct file_filter {
  QString description;
  QString mask;
};

struct file_dialog_request {
  QString title;  // empty: the toolkit's own title
  QString initial_directory;
  file_filter filter;
  QString default_extension;  // without its period; empty for none
};

class user_interaction {
 public:
  virtual ~user_interaction() = default;

  // A modal message box with one OK button; returns once the user has dismissed it.
  virtual void show_message(QWidget* parent, const QString& text) = 0;

  // A modal dialog choosing a file that must exist; nullopt when cancelled.
  virtual std::optional<QString> choose_file_to_open(QWidget* parent,
                                                     const file_dialog_request& request) = 0;

  // A modal dialog naming a file to write; an existing file is taken without a question. The
  // default extension is added to a name typed without one. nullopt when cancelled.
  virtual std::optional<QString> choose_file_to_save(QWidget* parent,
                                                     const file_dialog_request& request) = 0;

  // Starts a program found by the usual program search, each argument passed as it is (no shell),
  // in the current directory, and does not wait for it: the program lives on when this one ends.
  // false when it could not be started. A program that starts but then fails (ends with an exit
  // code other than 0, or crashes) calls `failed` later, on the user-interface thread, with what
  // happened: "it ended with exit code 3".
  virtual bool start_detached(const QString& program, const QStringList& arguments,
                              std::function<void(const QString& what_happened)> failed) = 0;
};

}  // namespace orvel
