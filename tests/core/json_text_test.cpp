/*
 * Checks the limits of the JSON reader: how deep a text may nest, what an error message may
 * reveal, and what survives a round trip. The same input goes to the variant that returns an
 * optional with an error text and to the one that throws, and both must refuse it.
 */
#include "app/core/json_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace zavro;

namespace {

// Builds lists inside each other with nothing in the innermost one: a depth of 3 gives [[[]]].
std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

// An object holding `depth - 1` lists under "a": `depth` levels in all.
std::string objectOfDepth(std::size_t depth) { return "{\"a\":" + nested(depth - 1) + "}"; }

}  // namespace

TEST(JsonText, NestingUpToTheLimitIsTakenAndDeeperIsRefused) {
    // Depth counts open brackets, not their total: two siblings of 40 inside one list reach 41
    // levels. Brackets in a text are skipped, and an escaped quote does not end the text. In the
    // last row the text is one escaped backslash and does end at its quote, so the 64 lists after
    // it count and make 65 levels.
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"lists at the limit", nested(kMaxJsonDepth), true},
        {"lists one over", nested(kMaxJsonDepth + 1), false},
        {"object at the limit", objectOfDepth(kMaxJsonDepth), true},
        {"object one over", objectOfDepth(kMaxJsonDepth + 1), false},
        // A deep value before a later key: where the plain parser itself falls over.
        {"far too deep, then a key", "{\"a\":" + nested(200000) + ",\"b\":1}", false},
        {"siblings do not add up", "[" + nested(40) + "," + nested(40) + "]", true},
        {"brackets inside texts do not count",
         "[\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"]", true},
        {"an escaped backslash ends before the quote", "[\"\\\\\"," + nested(kMaxJsonDepth) + "]",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto parsed = tryParseJsonText(c.text, &error);
        EXPECT_EQ(parsed.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(error, QStringLiteral("JSON nests deeper than 64 levels"));
            EXPECT_THROW(parseJsonText(c.text), JsonTextError);
        }
    }
}

TEST(JsonText, InvalidTextIsRefusedWithoutQuotingIt) {
    // An empty text is an error and not a null value, and 1e999 is refused although its syntax is
    // valid, because it does not fit a double.
    for (const char* text : {"{\"password\": \"hunter2\"", "", "[1,]", "1e999", "nul"}) {
        SCOPED_TRACE(text);
        QString error;
        EXPECT_FALSE(tryParseJsonText(text, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Invalid JSON"))) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("hunter2")));
    }
}

TEST(JsonText, KeysKeepTheirOrderAndNumbersTheirKind) {
    // The keys are out of alphabetical order on purpose, and 1.0 must not come back as 1.
    const auto value = parseJsonText(QByteArray(R"({"z":1,"a":1.0,"m":"x"})"));
    EXPECT_EQ(value.dump(), R"({"z":1,"a":1.0,"m":"x"})");
}
