// Paths and names as the windows handle them: trimming typed or chosen names, and moving paths
// between Qt's text and the 8-bit text that query_state and the file system use.
#pragma once

#include <QString>
#include <string>

namespace orvel {

// Without the leading and trailing characters of codes up to 32 (blanks and control characters).
QString trimmed_name(const QString& name);

// The path in the platform's 8-bit file name encoding, and back.
std::string native_path(const QString& path);
QString path_from_native(const std::string& path);

// `path` with ".<extension>" added when its file name has no period and an extension is given
// (without its own leading period).
QString with_default_extension(const QString& path, const QString& extension);

}  // namespace orvel
