/*
 * Builds cloud errors whose what() text falls back to the code when the message is empty.
 */
#include "cloud/cloud_error.h"

namespace quorvane::cloud {

CloudError::CloudError(QString code, QString message)
    : AppError((message.isEmpty() ? code : message).toStdString()),
      _code(std::move(code)),
      _message(std::move(message)) {}

}  // namespace quorvane::cloud
