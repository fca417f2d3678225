#pragma once
// The exception the database layer raises for an SQL failure it wants to unwind. Messages
// are constant texts with static lifetime ("Failed to prepare sql.").

#include <exception>

namespace Vorn::Module {

class DatabaseException : public std::exception {
public:
    explicit DatabaseException(const char* text) noexcept : messageSet(true), message(text) {}

    const char* what() const noexcept override { return message != nullptr ? message : ""; }

    bool messageSet = false;
    const char* message = nullptr;  // not owned; static lifetime
};

}  // namespace Vorn::Module
