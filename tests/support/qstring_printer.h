// Readable QStrings in failure messages: GoogleTest finds this by the argument's namespace.
#pragma once

#include <QString>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
