/*
 * Decodes protobuf messages and narrows integers for 32-bit setters, using reflection so that one
 * routine serves every message type. decodeMessage parses first and then walks the resulting tree
 * with closeUnknownEnumValues, which calls itself for sub-messages. The two integer helpers stand
 * apart from decoding and throw before a value could be truncated.
 */
#include "app/api/message_access.h"

#include <limits>
#include <stdexcept>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

namespace zavro {

using google::protobuf::FieldDescriptor;

void closeUnknownEnumValues(google::protobuf::Message& message) {
    const auto* descriptor = message.GetDescriptor();
    const auto* reflection = message.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
            if (field->is_repeated()) {
                // No repeated enum exists in the schema; keep the rule simple and exact.
                const int size = reflection->FieldSize(message, field);
                for (int j = 0; j < size; ++j) {
                    const int value = reflection->GetRepeatedEnumValue(message, field, j);
                    if (!field->enum_type()->FindValueByNumber(value)) {
                        // An unlisted element becomes 0 in place, so the list keeps its length and
                        // the other elements their positions.
                        reflection->SetRepeatedEnumValue(&message, field, j, 0);
                    }
                }
                continue;
            }
            // Must be read before the field is cleared below, since the number is still needed for
            // the unknown-field set.
            const int value = reflection->GetEnumValue(message, field);
            if (field->enum_type()->FindValueByNumber(value)) continue;
            reflection->ClearField(&message, field);
            // Enum numbers travel as varints sign-extended to 64 bits, hence the two casts: -1
            // becomes 2^64-1, while 7 stays 7. Keeping the number here means it is written out
            // again if the message is serialised.
            reflection->MutableUnknownFields(&message)->AddVarint(
                field->number(), static_cast<uint64_t>(static_cast<int64_t>(value)));
        } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
            if (field->is_map()) continue;  // string to string only
            if (field->is_repeated()) {
                const int size = reflection->FieldSize(message, field);
                for (int j = 0; j < size; ++j) {
                    closeUnknownEnumValues(*reflection->MutableRepeatedMessage(&message, field, j));
                }
            } else if (reflection->HasField(message, field)) {
                // The HasField test matters: MutableMessage creates an absent sub-message, which
                // would then test as present.
                closeUnknownEnumValues(*reflection->MutableMessage(&message, field));
            }
        }
    }
}

bool decodeMessage(std::string_view bytes, google::protobuf::Message& message) {
    // On a parse failure the enum pass is skipped, and fromBuffer discards the partly filled
    // message.
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return false;
    closeUnknownEnumValues(message);
    return true;
}

int32_t int32Arg(int64_t value) {
    // Both ends are inclusive: 2147483647 passes and 2147483648 throws.
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        throw std::invalid_argument("value " + std::to_string(value) +
                                    " is outside the range of an int32 field");
    }
    return static_cast<int32_t>(value);
}

uint32_t uint32Arg(int64_t value) {
    // The comparison runs in 64 bits, so 4294967295 passes, while -1 and 4294967296 throw.
    if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
        throw std::invalid_argument("value " + std::to_string(value) +
                                    " is outside the range of a uint32 field");
    }
    return static_cast<uint32_t>(value);
}

}  // namespace zavro
