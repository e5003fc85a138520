// The runner's side of the pipe and the channel: the helper's reply text, and the arguments
// map a channel call carries.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "helper/text_helpers.h"
#include "runner/channel_arguments.h"
#include "runner/helper_pipe_client.h"

using namespace zavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (auto reply = runner::ParseHelperReply(helper::DecodeUtf16Le(data, size))) {
        reply->map.dump();
    }
    if (auto reply = runner::ParseHelperReply(helper::Utf8ToWide(bytes))) reply->map.dump();

    const ChannelValue arguments = ChannelValue::parse(bytes, nullptr, false);
    if (arguments.is_discarded()) return 0;
    const ChannelValue* map = runner::ArgumentsAsMap(arguments);
    std::string text;
    for (const char* key : {"name", "path", "config", "adapterName"}) {
        runner::GetStringArgument(map, key, text);
        for (const std::string& item : runner::GetStringListArgument(map, key)) {
            helper::Utf8ToWide(item);
        }
    }
    return 0;
}
