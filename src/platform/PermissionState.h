#pragma once

#include <boost/describe/enum.hpp>

namespace tolvane {

// What the program may do with one of the four things it needs the user's leave for. The raw
// values are the case names.
enum class PermissionState { granted, denied, notDetermined };
BOOST_DESCRIBE_ENUM(PermissionState, granted, denied, notDetermined)

// The four permissions, in the order they are read and applied.
enum class PermissionKind { microphone, accessibility, inputMonitoring, speechRecognition };
BOOST_DESCRIBE_ENUM(PermissionKind, microphone, accessibility, inputMonitoring, speechRecognition)

} // namespace tolvane
