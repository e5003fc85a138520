/*
 * Checks how channel errors are written as text and how calls complete, with a fake channel in the
 * place of the platform. A test first scripts answers under a method name, then starts calls whose
 * outcome lands in Captured objects. A plain call hands over the answer as it is, while invoke
 * unwraps the value or throws. Unless answers are held back, a call is complete as soon as it has
 * been captured.
 */
#include <gtest/gtest.h>

#include "app/core/method_channel.h"
#include "tests/support/fake_method_channel.h"
#include "tests/support/test_tasks.h"

namespace zavro {
namespace {

using testing::Captured;
using testing::FakeMethodChannel;

TEST(ChannelErrorText, HoldsCodeMessageAndWrittenOutDetails) {
    struct Case {
        ChannelError error;
        std::string text;
    };
    // Details are written as compact JSON, so a missing detail reads null, the number 87 reads 87,
    // and an empty map reads {} and stays distinct from null.
    const Case cases[] = {
        {{"HELPER_UNAVAILABLE", "Windows helper is not running", nullptr},
         "ChannelError(HELPER_UNAVAILABLE, Windows helper is not running, null)"},
        {{"HELPER_OLD", "Windows helper needs an update", 87},
         "ChannelError(HELPER_OLD, Windows helper needs an update, 87)"},
        {{"XRAY_ERROR", "Failed", ChannelValue{{"helper", true}, {"detail", "bind: in use"}}},
         "ChannelError(XRAY_ERROR, Failed, {\"helper\":true,\"detail\":\"bind: in use\"})"},
        {{"APP_POLICY_ERROR", "Failed", ChannelValue::object()},
         "ChannelError(APP_POLICY_ERROR, Failed, {})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.toString(), c.text);
        EXPECT_STREQ(ChannelErrorException(c.error).what(), c.text.c_str());
    }
    // Bytes that are not UTF-8 are written out replaced, never thrown on.
    ChannelError bad{"E", "m", ChannelValue{{"detail", std::string("\xff")}}};
    // The byte 0xff never occurs in UTF-8. How it is replaced is left open; the code and message
    // must still be there.
    EXPECT_NE(bad.toString().find("E, m"), std::string::npos);
}

TEST(MethodChannelCall, InvokeGivesTheValueOrThrowsTheAnswerAsText) {
    FakeMethodChannel channel;
    channel.answerValue("isAdministrator", true);
    channel.answerError("checkHelperHealth", "HELPER_OLD", "Windows helper needs an update", 87);

    Captured<ChannelValue> value, error, missing;
    testing::capture(channel.invoke("isAdministrator"), value);
    testing::capture(channel.invoke("checkHelperHealth"), error);
    // Method names match exactly: this one differs from the scripted isAdministrator only in its
    // first letter and therefore counts as not implemented.
    testing::capture(channel.invoke("IsAdministrator"), missing);

    ASSERT_TRUE(value.done && value.value);
    EXPECT_EQ(*value.value, true);
    // Both errors must be present before they are rethrown below, because rethrowing an empty
    // exception pointer is undefined behaviour.
    ASSERT_TRUE(error.error && missing.error);
    try {
        std::rethrow_exception(error.error);
    } catch (const ChannelErrorException& e) {
        EXPECT_EQ(e.error(), (ChannelError{"HELPER_OLD", "Windows helper needs an update", 87}));
    }
    try {
        std::rethrow_exception(missing.error);
    } catch (const ChannelNotImplementedException& e) {
        EXPECT_STREQ(e.what(), "No implementation found for method IsAdministrator");
    }
}

TEST(MethodChannelCall, NoArgumentsDiffersFromAnEmptyMapAndScriptsRunInOrder) {
    FakeMethodChannel channel;
    // Two answers under one name form a queue: the first call gets false, the second gets true.
    channel.answerValue("startHelperService", false);
    channel.answerValue("startHelperService", true);

    Captured<ChannelAnswer> first, second, third;
    testing::capture(channel.call("startHelperService"), first);
    testing::capture(channel.call("startHelperService", ChannelValue::object()), second);
    testing::capture(channel.call("startHelperService"), third);

    EXPECT_EQ(first.value->value, false);
    EXPECT_EQ(second.value->value, true);
    EXPECT_EQ(third.value->value, true);  // the last answer repeats
    ASSERT_EQ(channel.calls().size(), 3u);
    // A call without arguments arrives as null, while an empty map stays an object, so the
    // receiving side can tell the two apart.
    EXPECT_TRUE(channel.calls()[0].arguments.is_null());
    EXPECT_TRUE(channel.calls()[1].arguments.is_object());
}

TEST(MethodChannelCall, HeldAnswerCompletesTheCallOnRelease) {
    FakeMethodChannel channel;
    // This answer is computed from the arguments, so finding the alias again under interface shows
    // that they reached the handler.
    channel.answerWith("getAdapterStats", [](const ChannelValue& args) {
        return ChannelAnswer::success({{"interface", args.at("alias")}});
    });
    // Holding must be switched on before the call starts, or the call would be answered at once.
    channel.holdAnswers(true);

    Captured<ChannelAnswer> answer;
    testing::capture(channel.call("getAdapterStats", {{"alias", "Zavro VPN"}}), answer);
    EXPECT_FALSE(answer.done);
    EXPECT_EQ(channel.heldCount(), 1);

    EXPECT_TRUE(channel.releaseNext());
    ASSERT_TRUE(answer.done);
    EXPECT_TRUE(answer.value->isSuccess());
    EXPECT_EQ(answer.value->value.at("interface"), "Zavro VPN");
    // With nothing left to release the result is false, which lets a caller drain the queue in a
    // loop.
    EXPECT_FALSE(channel.releaseNext());
}

}  // namespace
}  // namespace zavro
