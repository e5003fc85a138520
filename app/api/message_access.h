#pragma once

// What the application relies on of the generated messages beyond their own accessors:
// decoding that treats unlisted enum numbers as unknown fields, and 32-bit setters that refuse
// values out of range instead of truncating them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

namespace zavro {

// Moves every enum field whose number the schema does not list (anywhere in the message tree)
// into its message's unknown-field set, so it reads as value 0 and tests as absent. proto3
// C++ would otherwise keep the raw number in the field.
void closeUnknownEnumValues(google::protobuf::Message& message);

// Merges `bytes` into `message` as one whole, well-formed encoding, then closes unknown enum
// values. False when the bytes are not a valid encoding of the message's type.
bool decodeMessage(std::string_view bytes, google::protobuf::Message& message);

// `T::fromBuffer`: the decoded message, or null when the bytes do not decode.
template <class T>
std::unique_ptr<T> fromBuffer(std::string_view bytes) {
    auto message = std::make_unique<T>();
    if (!decodeMessage(bytes, *message)) return nullptr;
    return message;
}

// Values for int32 and uint32 setters: throw std::invalid_argument when `value` does not fit,
// before the setter runs, so the field keeps its old value.
int32_t int32Arg(int64_t value);
uint32_t uint32Arg(int64_t value);

}  // namespace zavro
