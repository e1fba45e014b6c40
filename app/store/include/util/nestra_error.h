// The store engine's error: one message text, shown as "NestraError: " + message.
#pragma once

#include <stdexcept>
#include <string>

namespace nestra {

class NestraError : public std::runtime_error {
public:
    explicit NestraError(std::string message)
        : std::runtime_error("NestraError: " + message), _message(std::move(message)) {}

    // The raw message, without the "NestraError: " prefix.
    const std::string& message() const noexcept { return _message; }

private:
    std::string _message;
};

}  // namespace nestra
