#pragma once
// Host notifications and application activations. The bridge sits in the
// host's notification delivery: it logs each notification (the newest 12 lines
// are kept in `Native::heard`), reads the open project's names from a
// "sequenceChanged" notification (`Native::shown`), and passes every
// notification on unchanged.
#include <string>

#include "platform/Host.h"
#include "platform/Platform.h"

namespace fw::host {

inline constexpr std::size_t kHeardLines = 12;
inline constexpr const char* kNoEntryLine = "no observeHostNotification:object:userInfo: on FCPXHost";

// Installs the interception once per process (`Native::listening`); does
// nothing while the host framework's class "FCPXHost" is not loaded, so a
// later bridge tries again. Main thread.
void listenIn(platform::Platform& platform);

// The log line of one notification: name (whole), object (300 characters at
// most) and user information (1500 at most), each as "Optional(…)" or "nil",
// then " new_b64=" with the Base64 of at most 6000 bytes of a "new" data entry.
std::string notificationLine(const platform::HostValue& name, const platform::HostValue& object,
                             const platform::HostValue& userInfo);

// Starts recording when Final Cut becomes the active application
// (`Native::finalCutActivated`), once per process (`Native::watching`), as the
// workspace and, when there is one, the host runtime report activations.
void watchActivations(platform::Platform& platform);

}  // namespace fw::host
