// The user's folders that the application keeps its files in.
#pragma once

#include <QString>

namespace quorvane::platform {

// The user's Documents folder (the store's boxes lie directly in it). The environment
// variable QUORVANE_DOCUMENTS_DIR, when set, names it instead. Created when missing;
// raises an AppError when there is none.
QString documentsFolder();

// The application's data folder, under the company and product names of the program
// (QCoreApplication's organization and application names). QUORVANE_APP_DATA_DIR, when set,
// names it instead. Created when missing; raises an AppError when there is none.
QString appDataFolder();

}  // namespace quorvane::platform
