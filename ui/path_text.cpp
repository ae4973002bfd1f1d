#include "ui/path_text.h"

#include <QFile>
#include <algorithm>

namespace orvel {

namespace {
bool is_blank_or_control(QChar c) {
  return c.unicode() <= 32;
}
}  // namespace

QString trimmed_name(const QString& name) {
  qsizetype first = 0;
  qsizetype end = name.size();
  while (first < end && is_blank_or_control(name[first])) ++first;
  while (end > first && is_blank_or_control(name[end - 1])) --end;
  return name.mid(first, end - first);
}

std::string native_path(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QString path_from_native(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

QString with_default_extension(const QString& path, const QString& extension) {
  if (extension.isEmpty()) return path;
  qsizetype separator = path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
  separator = std::max(separator, path.lastIndexOf(QLatin1Char('\\')));
#endif
  const QString file_name = path.mid(separator + 1);
  if (file_name.isEmpty() || file_name.contains(QLatin1Char('.'))) return path;
  return path + QLatin1Char('.') + extension;
}

}  // namespace orvel
