// What a loader or an opener gives back: the thing it made, or the message that says
// why it could not, ready for the user ("cannot read FILE: reason"). One convention
// for every one of them, so a caller reports a failure the same way wherever it came
// from and cannot mistake a failure for a value.
#pragma once
#include <cstdio>
#include <cstdlib>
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

    // The value; asking a failure for one is a fault of the caller's: the program
    // stops there, with the message it hid.
    T& value() & { return *held(); }
    const T& value() const& { return *held(); }
    T&& value() && { return std::move(*held()); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The message; empty for a value.
    const std::string& error() const {
        static const std::string none;
        const Failure* failure = std::get_if<1>(&state_);
        return failure != nullptr ? failure->message : none;
    }

private:
    T* held() {
        T* value = std::get_if<0>(&state_);
        if (value == nullptr) noValue();
        return value;
    }
    const T* held() const {
        const T* value = std::get_if<0>(&state_);
        if (value == nullptr) noValue();
        return value;
    }
    [[noreturn]] void noValue() const {
        std::fprintf(stderr, "a failed result has no value: %s\n", error().c_str());
        std::abort();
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
