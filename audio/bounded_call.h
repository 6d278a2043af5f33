#pragma once
// Device calls that can hang (a source that stops delivering can keep a stop from ever returning)
// run on a helper thread, and the GUI thread waits for them only so long.
#include <chrono>
#include <functional>
#include <optional>

namespace pelutiko {

// The call's result, or nothing when it had not returned within `limit`. The helper thread is
// then left to itself: whatever the call uses must stay alive (capture shared pointers in it).
std::optional<bool> CallWithin(std::chrono::milliseconds limit, std::function<bool()> call);

}  // namespace pelutiko
