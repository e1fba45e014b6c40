// The application's five kinds of error. Each carries the text to show the user as what().
#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

// A plain error: the operation failed, and the message says why.
class AppError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bad input from a screen or a caller.
class ArgumentError : public AppError {
public:
    using AppError::AppError;
};

// The wrong state or the wrong user for the operation.
class StateError : public AppError {
public:
    using AppError::AppError;
};

// Malformed data: a file, a peer's JSON, a reply that does not parse.
class FormatError : public AppError {
public:
    using AppError::AppError;
};

// Transport limits and unreadable replies of HTTP exchanges.
class HttpError : public AppError {
public:
    using AppError::AppError;
};

}  // namespace quorvane
