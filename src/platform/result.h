// What a loader or an opener gives back: the thing it made, or the message that says
// why it could not, ready for the user ("cannot read FILE: reason"). One convention
// for every one of them, so a caller reports a failure the same way wherever it came
// from and cannot mistake a failure for a value.
#pragma once
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace vandro {

// The message of a failed Result; a Result<T> is made from it directly:
// `return Failure{"cannot open " + path};`.
struct Failure {
    std::string message;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The value; asking a failure for one is a fault of the caller's, reported with
    // the message it hides.
    T& value() & { return std::get<0>(checked()); }
    const T& value() const& { return std::get<0>(checked()); }
    T&& value() && { return std::get<0>(std::move(checked())); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The message; empty for a value.
    const std::string& error() const {
        static const std::string none;
        return ok() ? none : std::get<1>(state_).message;
    }

private:
    std::variant<T, Failure>& checked() {
        if (!ok()) throw std::logic_error("a failed result has no value: " + error());
        return state_;
    }
    const std::variant<T, Failure>& checked() const {
        if (!ok()) throw std::logic_error("a failed result has no value: " + error());
        return state_;
    }

    std::variant<T, Failure> state_;
};

// Success without a value, or the message of a failure.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : message_(std::move(failure.message)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return message_; }

private:
    std::string message_;
    bool failed_ = false;
};

}  // namespace vandro
